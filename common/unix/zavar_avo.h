/* zavar_avo.h -- host interface of the zavar_avo letter filter
 *
 * The filter reads letters of the format "PC File 5.0 - Letter" and turns
 * them into calls of numbered output routines that the host supplies.  It
 * renders nothing and touches files only through the routines the host puts
 * at the head of every HostFile.
 *
 * A host uses the filter like this, for one document:
 *
 *   VwGetRtns(routines, 19);                   find every entry point
 *   proc = VwAllocProc();                      one record per stream
 *   VwLocalUp(host, &chr, proc);               wrap the host file in a reader
 *   VwSetSoRtn(n, routine, proc);  ...         register output routines
 *   VwSetUser(user1, user2, proc);             host context for every call
 *   VwStreamOpen(chr, 0, 0, &info, proc);      identify, consume the header
 *   VwStreamSection(chr, proc);
 *   VwStreamRead(chr, proc);  ...              until the end break
 *   VwStreamClose(0, 0);
 *   VwLocalDown(chr, &host, proc);             the host file is handed back
 *   VwFreeProc(proc);
 *
 * Every host routine is called synchronously on the thread that entered the
 * filter.  The filter keeps no state outside a stream's records, so streams
 * with separate records and readers may run on separate threads.
 *
 * Records shared with the host use the host's native byte order and
 * alignment.  Results are small integers; end of input is never an error.
 *
 * This header is C and C++ compatible.
 */
#ifndef ZAVAR_AVO_H
#define ZAVAR_AVO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(ZAVAR_AVO_BUILD) && defined(__GNUC__)
#define VW_EXPORT __attribute__((visibility("default")))
#else
#define VW_EXPORT
#endif

/* ------------------------------------------------------------------------
 * Host file routines
 * ------------------------------------------------------------------------ */

typedef struct HostFile HostFile;

/* Spec types of the open routine. */
#define VW_SPEC_NAME    1 /* spec is the caller's zero-terminated file name */
#define VW_SPEC_SIBLING 9 /* spec is a SiblingSpec */

/* Seek origins, of the host routine and of VwCharSeek/VwBlockSeek. */
#define VW_SEEK_SET 0 /* offset is an unsigned position from the start */
#define VW_SEEK_CUR 1 /* offset is a signed distance from the current place */
#define VW_SEEK_END 2 /* offset is a signed distance from the end */

/* A host file handle.  The host's own record begins with these seven slots
 * and may hold anything after them; the filter reads only the slots, calls
 * them with the handle itself as first argument (except xOpen), and never
 * frees or closes a handle it did not open.  Every routine returns 0 for
 * success and anything else for failure.
 */
struct HostFile {
    /* Closes the file and releases the handle.  The result is not read. */
    int32_t (*xClose)(HostFile *file);

    /* Reads up to `wanted` bytes into `dest` and stores through `got` how
     * many it placed: at most `wanted`, and 0 at end of file (a success).
     * A short count is not end of file; the filter simply asks again. */
    int32_t (*xRead)(HostFile *file, void *dest, uint32_t wanted,
                     uint32_t *got);

    /* Never called by the filter. */
    void (*xReserved2)(void);

    /* Moves the file: origin first, then offset (VW_SEEK_*).  For origin 0
     * the offset is an unsigned position; for 1 and 2 a signed distance.
     * VwBlockSeek passes its caller's origin on unchanged, 65535 included.
     * On success the next read starts at the target and xTell reports it. */
    int32_t (*xSeek)(HostFile *file, int32_t origin, int32_t offset);

    /* Stores the file's position, in bytes from its start, through
     * `position`.  A position that does not fit 32 bits is a failure. */
    int32_t (*xTell)(HostFile *file, uint32_t *position);

    /* Never called by the filter. */
    void (*xReserved5)(void);

    /* Opens another file and stores its new handle through `opened`.  The
     * handle whose slot is called is not passed: with VW_SPEC_NAME `spec`
     * is the caller's zero-terminated name, with VW_SPEC_SIBLING it is a
     * SiblingSpec naming the reference file.  `flags` is always 1. */
    int32_t (*xOpen)(HostFile **opened, int32_t specType, const void *spec,
                     int32_t flags);
};

/* What VwBlockOpen hands to xOpen with VW_SPEC_SIBLING: the file sought is
 * `baseName`, to be found beside `reference`.  The record lives only for the
 * duration of the call.  On the 32-bit target it is 260 bytes long. */
#define VW_BASE_NAME_SIZE 256
typedef struct SiblingSpec {
    HostFile *reference;
    char baseName[VW_BASE_NAME_SIZE]; /* zero-terminated, at most 255 bytes */
} SiblingSpec;

/* ------------------------------------------------------------------------
 * Output routines
 * ------------------------------------------------------------------------ */

/* Routine numbers are 1 to 65.  The filter calls only these; what their
 * values mean is the host's to decide.  Leading arguments, then always
 * user1 and user2: */
#define SO_CHAR        1  /* (character 32..255)                          */
#define SO_TAGGEDCHAR  2  /* (character 32..255, tag 7): dot-command line */
#define SO_SETTING_B   5  /* (14): second setting call of every read     */
#define SO_SETTING_A   6  /* (1): first setting call of every read       */
#define SO_SETTING_C   11 /* (0, header number x 144 mod 2^32): third    */
#define SO_BREAK       13 /* (break type, 0); the answer is read          */
#define SO_SECTION     26 /* (0): each VwStreamSection                    */
#define SO_ROUTINE_COUNT 65

/* Break types passed to SO_BREAK. */
#define SO_BREAK_LINE 1 /* a line ended */
#define SO_BREAK_END  2 /* the input ended (see VwStreamRead) */

/* An output routine as it is registered and stored: any of the shapes
 * below, cast to this type.  The filter calls each number with its shape
 * and reads the int32_t answer of SO_BREAK only. */
typedef void (*SoRoutine)(void);

/* Shape of routines 1, 5, 6 and 26: one leading argument. */
typedef int32_t (*SoRoutine1)(uint32_t arg, uint32_t user1, uint32_t user2);

/* Shape of routines 2, 11 and 13: two leading arguments.  Only the answer
 * of SO_BREAK at a line end is read: non-zero low 16 bits stop the read. */
typedef int32_t (*SoRoutine2)(uint32_t arg1, uint32_t arg2, uint32_t user1,
                              uint32_t user2);

/* ------------------------------------------------------------------------
 * Records
 * ------------------------------------------------------------------------ */

/* The filter's buffered reader over a HostFile, and its per-stream record.
 * Both are opaque to the host. */
typedef struct CharFile CharFile;
typedef struct PclProc PclProc;

/* Filled by VwStreamOpen; the filter reads nothing from it. */
#define VW_FORMAT_NAME_SIZE 41
typedef struct FileInfo {
    uint16_t typeCode;                     /* 120 */
    uint16_t count;                        /* 1 */
    char formatName[VW_FORMAT_NAME_SIZE];  /* "PC File 5.0 - Letter" */
} FileInfo;

/* One entry of the identity table VwPclId: 44 bytes, alignment 2. */
typedef struct IdEntry {
    int16_t fileType;                      /* 1043 in entry 0 */
    uint8_t code;                          /* 120 in entry 0 */
    char name[VW_FORMAT_NAME_SIZE];        /* zero-terminated, zero-padded */
} IdEntry;

#define VW_ID_ENTRIES 10

/* The identity table: entry 0 names the one type read, the rest are 0. */
extern VW_EXPORT const IdEntry VwPclId[VW_ID_ENTRIES];

/* The four dot-command names, three characters and a NUL each:
 * ".GR", ".EG", ".FO", ".FF". */
extern VW_EXPORT const char VwPclInit[4][4];

/* ------------------------------------------------------------------------
 * Entry table
 * ------------------------------------------------------------------------ */

/* A slot of the host's FilterRoutines array: cast it to the shape below. */
typedef void (*VwRoutine)(void);

#define VW_SLOT_STREAM_OPEN     0
#define VW_SLOT_STREAM_SECTION  1
#define VW_SLOT_STREAM_READ     2
#define VW_SLOT_STREAM_TELL     3
#define VW_SLOT_STREAM_SEEK     4
#define VW_SLOT_GET_INFO        5
#define VW_SLOT_GET_DATA        6
#define VW_SLOT_SET_DATA        7
#define VW_SLOT_LOCAL_UP        8
#define VW_SLOT_LOCAL_DOWN      9
#define VW_SLOT_ALLOC_PROC      10
#define VW_SLOT_FREE_PROC       11
#define VW_SLOT_SET_USER        12
#define VW_SLOT_SET_SO_RTN      13
#define VW_SLOT_STREAM_CLOSE    14
#define VW_SLOT_STREAM_READ_RECORD 17
#define VW_SLOT_DO_SPECIAL      18
#define VW_SLOT_COUNT           19 /* slots 15 and 16 are always null */

/* The host's array of entry points, written (never read) by VwGetRtns. */
typedef VwRoutine FilterRoutines[VW_SLOT_COUNT];

typedef int32_t (*VwStreamOpenFn)(CharFile *, int32_t, int32_t, FileInfo *,
                                  PclProc *);
typedef int32_t (*VwStreamSectionFn)(CharFile *, PclProc *);
typedef int32_t (*VwStreamReadFn)(CharFile *, PclProc *);
typedef int32_t (*VwStreamTellFn)(CharFile *, uint32_t *);
typedef int16_t (*VwStreamSeekFn)(CharFile *, const uint32_t *);
typedef uint16_t (*VwGetInfoFn)(void *, uint16_t, int32_t);
typedef void (*VwGetDataFn)(void *, PclProc *);
typedef void (*VwSetDataFn)(const void *, PclProc *);
typedef void (*VwLocalUpFn)(HostFile *, CharFile **, PclProc *);
typedef void (*VwLocalDownFn)(CharFile *, HostFile **, PclProc *);
typedef PclProc *(*VwAllocProcFn)(void);
typedef void (*VwFreeProcFn)(PclProc *);
typedef void (*VwSetUserFn)(uint32_t, uint32_t, PclProc *);
typedef void (*VwSetSoRtnFn)(int16_t, SoRoutine, PclProc *);
typedef void (*VwStreamCloseFn)(int32_t, int32_t);
typedef void (*VwStreamReadRecordFn)(int32_t, int32_t, int32_t);
typedef void (*VwDoSpecialFn)(int32_t, int32_t, int32_t, int32_t, int32_t,
                              int32_t);
typedef void (*VwGetRtnsFn)(VwRoutine *, uint16_t);

/* Fills slots 0 to 17 of `routines` (15 and 16 with null) whatever `count`
 * says, and slot 18 only when `count` is 19 or more.  Never writes slot 19
 * or beyond, never reads the array. */
VW_EXPORT void VwGetRtns(VwRoutine *routines, uint16_t count);

/* ------------------------------------------------------------------------
 * Stream lifecycle (slots 6 to 14, 17, 18)
 * ------------------------------------------------------------------------ */

/* Returns a new record, no field set, or null when no memory is left. */
VW_EXPORT PclProc *VwAllocProc(void);

/* Releases the record; null does nothing.  The reader is not touched. */
VW_EXPORT void VwFreeProc(PclProc *proc);

/* Wraps `host` into a new reader stored through `charFile` (null when no
 * memory is left, the host file untouched), and resets all 65 output
 * routines to SODummy.  Register output routines after this call. */
VW_EXPORT void VwLocalUp(HostFile *host, CharFile **charFile, PclProc *proc);

/* Destroys a reader made by VwLocalUp and stores its host file, still open
 * and wherever the reader's last host call left it, through `host`. */
VW_EXPORT void VwLocalDown(CharFile *charFile, HostFile **host,
                           PclProc *proc);

/* Registers `routine` for `number` (1 to 65); null puts SODummy back.  A
 * number outside 1 to 65 is ignored.  Takes effect at the next call. */
VW_EXPORT void VwSetSoRtn(int16_t number, SoRoutine routine, PclProc *proc);

/* Sets the two values passed last to every output routine call. */
VW_EXPORT void VwSetUser(uint32_t user1, uint32_t user2, PclProc *proc);

/* Copy the stream's 4 bytes of save data out of / into the record.  The
 * filter attaches no meaning to them; VwStreamOpen sets them to 0. */
VW_EXPORT void VwGetData(void *saveData, PclProc *proc);
VW_EXPORT void VwSetData(const void *saveData, PclProc *proc);

/* Do nothing: releasing a stream is VwLocalDown's and VwFreeProc's work. */
VW_EXPORT void VwStreamClose(int32_t unused1, int32_t unused2);
VW_EXPORT void VwStreamReadRecord(int32_t unused1, int32_t unused2,
                                  int32_t unused3);
VW_EXPORT void VwDoSpecial(int32_t unused1, int32_t unused2, int32_t unused3,
                           int32_t unused4, int32_t unused5, int32_t unused6);
VW_EXPORT void VwGetSectionData(int32_t unused1, int32_t unused2);
VW_EXPORT void VwSetSectionData(int32_t unused1, int32_t unused2);

/* The routine in every output slot the host has not filled: ignores its
 * arguments, whatever shape the call has, and answers 0, so an unanswered
 * break lets a read go on to the end of the input.  Stored as
 * (SoRoutine)SODummy. */
VW_EXPORT int32_t SODummy(void);

/* Returns `size` bytes from malloc, all zero, or null.  For the host; free
 * the block with free(). */
VW_EXPORT void *SUAlloc(uint32_t size, int32_t unused);

/* ------------------------------------------------------------------------
 * Identity (slot 5)
 * ------------------------------------------------------------------------ */

/* Value of item 12, for the host to compare with the one it expects. */
#define VW_INFO_SIGNATURE 0x5A41564Fu

/* Writes the answer for `item` into `answer` and returns 1, or returns 0
 * and writes nothing for an unknown item.  The caller provides room:
 *    1 -  6, 10, 11   2 bytes: uint16_t   (4, 40, 16, 400, 440, 1, 0, 0)
 *    7                2 bytes per identifier: int16_t 1043
 *    8                12 bytes: build date "Mmm dd yyyy" and NUL
 *    9                9 bytes: build time "hh:mm:ss" and NUL
 *    12               4 bytes: uint32_t VW_INFO_SIGNATURE
 */
VW_EXPORT uint16_t VwGetInfo(void *answer, uint16_t item, int32_t unused);

/* ------------------------------------------------------------------------
 * Letter stream (slots 0 to 4)
 * ------------------------------------------------------------------------ */

/* Fills `info` (120, 1, the format name), sets the stream's letter fields
 * and consumes the header: bytes up to the first ';', a decimal field up to
 * the next ',', the rest of that line.  Returns 0, or -1 when the input
 * ended before the header was complete (the file holds no letter). */
VW_EXPORT int32_t VwStreamOpen(CharFile *charFile, int32_t unused1,
                               int32_t unused2, FileInfo *info,
                               PclProc *proc);

/* Calls SO_SECTION with 0 and returns 0. */
VW_EXPORT int32_t VwStreamSection(CharFile *charFile, PclProc *proc);

/* Makes the three setting calls, then sends the body line by line: every
 * byte 32..255 through SO_CHAR, or through SO_TAGGEDCHAR with the tag from
 * a matched dot command (".GR", ".EG", ".FO", ".FF" before any other text)
 * to the end of its line; then a space through SO_CHAR (except after a
 * dot-command line that ends at end of input) and an SO_BREAK.  The last
 * line's break is SO_BREAK_END when it ended at end of input with fewer
 * than 3 columns, else SO_BREAK_LINE; when it is answered 0 an extra
 * SO_BREAK_END follows.  Returns 0, at once when a break is answered with
 * non-zero low 16 bits, the reader then at the start of the next line. */
VW_EXPORT int32_t VwStreamRead(CharFile *charFile, PclProc *proc);

/* Store the reader's position / move the reader to a stored position.  A
 * read after VwStreamSeek to a position from VwStreamTell sends exactly
 * what an uninterrupted read sent from there.  Seek returns 0 or -1. */
VW_EXPORT int32_t VwStreamTell(CharFile *charFile, uint32_t *position);
VW_EXPORT int16_t VwStreamSeek(CharFile *charFile, const uint32_t *position);

/* ------------------------------------------------------------------------
 * Buffered reader
 * ------------------------------------------------------------------------ */

/* The reader reads its host file in blocks of this many bytes. */
#define VW_BLOCK_SIZE 2048

/* Returns a new reader at position 0 over `host`, or null when no memory
 * is left.  No host routine is called. */
VW_EXPORT CharFile *VwBlockToChar(HostFile *host);

/* Destroys the reader and returns its host file, neither closed nor moved. */
VW_EXPORT HostFile *VwCharToBlock(CharFile *charFile);

/* The refill: reads the next block and returns its first byte 0..255, or
 * -1 at end of input or on a failed host read (the next fetch asks again). */
VW_EXPORT int32_t vxfilbuf(CharFile *charFile);

/* The position of the byte the next fetch delivers.  Past the end it grows
 * by one for every fetch that met end of input.  Calls no host routine. */
VW_EXPORT uint32_t VwCharTell(CharFile *charFile);

/* Moves the reader (VW_SEEK_*; any other origin counts as 0).  With
 * origins 0 and 1 a target inside the block in memory costs no host call;
 * origin 2 always asks the host's seek and tell.  Returns 0 or -1. */
VW_EXPORT int32_t VwCharSeek(CharFile *charFile, int32_t offset,
                             int16_t origin);

/* ------------------------------------------------------------------------
 * Block layer
 * ------------------------------------------------------------------------ */

/* The failed results of VwBlockOpen and VwCharBlockOpen: all bits set. */
#define VW_BAD_HOSTFILE ((HostFile *)(intptr_t)-1)
#define VW_BAD_CHARFILE ((CharFile *)(intptr_t)-1)

/* Reads up to `wanted` bytes; stores the low 16 bits of the count read
 * even when the host fails.  Returns 0 (end of file included) or -1. */
VW_EXPORT int32_t VwBlockRead(HostFile *file, void *dest, uint16_t wanted,
                              uint16_t *got);

/* Passes offset and origin on to xSeek unchanged.  Returns 0 or -1. */
VW_EXPORT int32_t VwBlockSeek(HostFile *file, int32_t offset,
                              uint16_t origin);

/* Returns the position, or 0xFFFFFFFF when xTell fails. */
VW_EXPORT uint32_t VwBlockTell(HostFile *file);

/* Closes the file through xClose; always returns 0. */
VW_EXPORT int32_t VwBlockClose(HostFile *file);

/* Opens `name` through the reference's xOpen; when that fails, opens its
 * base name (after the last '\\', '/' or ':') beside the reference.
 * Returns the new handle or VW_BAD_HOSTFILE (an empty name, a base name
 * longer than 255 bytes, or both opens failed). */
VW_EXPORT HostFile *VwBlockOpen(HostFile *reference, const char *name,
                                int16_t unused);

/* VwBlockOpen beside the reader's host file, wrapped in a new reader.
 * Returns VW_BAD_CHARFILE when the file cannot be opened or no reader can
 * be made (the new file is closed again). */
VW_EXPORT CharFile *VwCharBlockOpen(CharFile *charFile, const char *name,
                                    int16_t unused);

/* Destroys the reader and closes its host file; always returns 0. */
VW_EXPORT int32_t VwCharBlockClose(CharFile *charFile);

#ifdef __cplusplus
}
#endif

#endif /* ZAVAR_AVO_H */
