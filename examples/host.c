/* SPDX-License-Identifier: MIT */
/* host.c -- a small document-viewing host for the zavar_avo letter filter
 *
 * Shows one letter on standard output: every line the filter hands over,
 * its bytes as they are (a letter's code page is the reader's business),
 * without the spaces at the end of each line.  The format name goes to
 * standard error.  Like a viewer, it loads the filter at run time, takes
 * the entry points from the filter's entry table and drives one stream in
 * the order zavar_avo(3) gives.
 *
 *   cc $(pkg-config --cflags zavar_avo) host.c -ldl -o host
 *   ./host letter.ltr [library]
 *
 * Without a library path the filter is found by its soname through the
 * dynamic loader's own search.
 */
#define _FILE_OFFSET_BITS 64
#define _POSIX_C_SOURCE 200809L

#include <dlfcn.h>
#include <stdio.h>
#include <sys/types.h>

#include <zavar_avo.h>

/* ---- File routines: a HostFile over a stdio stream ------------------- */

/* The seven routine slots come first; the host's own data follows. */
struct StdioFile {
    HostFile base;
    FILE *stream;
};

static FILE *streamOf(HostFile *file) { return ((struct StdioFile *)file)->stream; }

static int32_t stdioClose(HostFile *file) { return fclose(streamOf(file)) != 0; }

static int32_t stdioRead(HostFile *file, void *dest, uint32_t wanted, uint32_t *got)
{
    *got = (uint32_t)fread(dest, 1, wanted, streamOf(file));
    return ferror(streamOf(file)) != 0;
}

static int32_t stdioSeek(HostFile *file, int32_t origin, int32_t offset)
{
    switch (origin) {
    case VW_SEEK_SET: return fseeko(streamOf(file), (off_t)(uint32_t)offset, SEEK_SET) != 0;
    case VW_SEEK_CUR: return fseeko(streamOf(file), offset, SEEK_CUR) != 0;
    case VW_SEEK_END: return fseeko(streamOf(file), offset, SEEK_END) != 0;
    default: return 1;
    }
}

static int32_t stdioTell(HostFile *file, uint32_t *position)
{
    off_t at = ftello(streamOf(file));
    if (at < 0 || at > (off_t)UINT32_MAX)
        return 1;
    *position = (uint32_t)at;
    return 0;
}

/* The letter reader never opens a second file; this host offers none. */
static int32_t noOpen(HostFile **opened, int32_t specType, const void *spec, int32_t flags)
{
    (void)opened, (void)specType, (void)spec, (void)flags;
    return 1;
}

/* ---- Output routines ------------------------------------------------- */

/* Per-stream display state.  The filter passes user1 and user2 back on
 * every call; 32 bits hold no pointer, so user1 indexes this table. */
struct Screen {
    unsigned spaces; /* spaces seen but not yet written */
    int hasText;     /* the current line has written something */
};
static struct Screen screens[1];

static int32_t showChar(uint32_t c, uint32_t user1, uint32_t user2)
{
    struct Screen *s = &screens[user1];
    (void)user2;
    if (c == ' ') {
        ++s->spaces; /* written only if text follows on this line */
        return 0;
    }
    for (; s->spaces > 0; --s->spaces)
        putchar(' ');
    putchar((int)c);
    s->hasText = 1;
    return 0;
}

/* A character of a dot-command line (".GR", ".EG", ".FO", ".FF"): a real
 * viewer would style the line by its tag; this one shows it as text. */
static int32_t showTaggedChar(uint32_t c, uint32_t tag, uint32_t user1, uint32_t user2)
{
    (void)tag;
    return showChar(c, user1, user2);
}

/* Ends the line.  The answer 0 asks for the next line in the same read
 * call; a paging viewer answers 1 when its page is full. */
static int32_t showBreak(uint32_t type, uint32_t unused, uint32_t user1, uint32_t user2)
{
    struct Screen *s = &screens[user1];
    (void)unused, (void)user2;
    if (type == SO_BREAK_LINE || s->hasText)
        putchar('\n');
    s->spaces = 0;
    s->hasText = 0;
    return 0;
}

/* Settings and the section mean nothing to this host; registering them
 * anyway keeps every call the filter makes on a routine of its shape. */
static int32_t ignore1(uint32_t arg, uint32_t user1, uint32_t user2)
{
    (void)arg, (void)user1, (void)user2;
    return 0;
}

static int32_t ignore2(uint32_t arg1, uint32_t arg2, uint32_t user1, uint32_t user2)
{
    (void)arg1, (void)arg2, (void)user1, (void)user2;
    return 0;
}

/* ---- Loading the filter ---------------------------------------------- */

/* Entry points of one loaded filter, taken from its entry table. */
struct Filter {
    VwStreamOpenFn streamOpen;
    VwStreamSectionFn streamSection;
    VwStreamReadFn streamRead;
    VwGetInfoFn getInfo;
    VwLocalUpFn localUp;
    VwLocalDownFn localDown;
    VwAllocProcFn allocProc;
    VwFreeProcFn freeProc;
    VwSetUserFn setUser;
    VwSetSoRtnFn setSoRtn;
    VwStreamCloseFn streamClose;
};

/* Loads the library and fills `f`; 0 on success.  VwGetRtns is the one
 * name looked up: everything else comes from the table it fills. */
static int loadFilter(const char *library, struct Filter *f)
{
    void *handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (handle == NULL) {
        fprintf(stderr, "host: %s\n", dlerror());
        return 1;
    }
    VwGetRtnsFn getRtns;
    *(void **)&getRtns = dlsym(handle, "VwGetRtns"); /* POSIX's way to a function */
    if (getRtns == NULL) {
        fprintf(stderr, "host: %s: no VwGetRtns\n", library);
        return 1;
    }
    FilterRoutines table = {0};
    getRtns(table, VW_SLOT_COUNT);
    f->streamOpen = (VwStreamOpenFn)table[VW_SLOT_STREAM_OPEN];
    f->streamSection = (VwStreamSectionFn)table[VW_SLOT_STREAM_SECTION];
    f->streamRead = (VwStreamReadFn)table[VW_SLOT_STREAM_READ];
    f->getInfo = (VwGetInfoFn)table[VW_SLOT_GET_INFO];
    f->localUp = (VwLocalUpFn)table[VW_SLOT_LOCAL_UP];
    f->localDown = (VwLocalDownFn)table[VW_SLOT_LOCAL_DOWN];
    f->allocProc = (VwAllocProcFn)table[VW_SLOT_ALLOC_PROC];
    f->freeProc = (VwFreeProcFn)table[VW_SLOT_FREE_PROC];
    f->setUser = (VwSetUserFn)table[VW_SLOT_SET_USER];
    f->setSoRtn = (VwSetSoRtnFn)table[VW_SLOT_SET_SO_RTN];
    f->streamClose = (VwStreamCloseFn)table[VW_SLOT_STREAM_CLOSE];

    /* A library that answers the signature is a filter of this kind. */
    uint32_t signature = 0;
    if (f->getInfo == NULL || f->getInfo(&signature, 12, 0) != 1 || signature != VW_INFO_SIGNATURE) {
        fprintf(stderr, "host: %s: not a zavar_avo filter\n", library);
        return 1;
    }
    return 0;
}

/* ---- One document ---------------------------------------------------- */

/* Shows the letter in `file`; 0 on success. */
static int showLetter(const struct Filter *f, struct StdioFile *file, const char *name)
{
    PclProc *proc = f->allocProc();
    if (proc == NULL)
        return 1;
    HostFile *host = &file->base;
    CharFile *chr = NULL;
    f->localUp(host, &chr, proc); /* resets every output routine */
    if (chr == NULL) {
        f->freeProc(proc);
        return 1;
    }
    f->setSoRtn(SO_CHAR, (SoRoutine)showChar, proc);
    f->setSoRtn(SO_TAGGEDCHAR, (SoRoutine)showTaggedChar, proc);
    f->setSoRtn(SO_BREAK, (SoRoutine)showBreak, proc);
    f->setSoRtn(SO_SETTING_A, (SoRoutine)ignore1, proc);
    f->setSoRtn(SO_SETTING_B, (SoRoutine)ignore1, proc);
    f->setSoRtn(SO_SECTION, (SoRoutine)ignore1, proc);
    f->setSoRtn(SO_SETTING_C, (SoRoutine)ignore2, proc);
    f->setUser(0, 0, proc); /* screens[0] */

    FileInfo info;
    int status = 0;
    if (f->streamOpen(chr, 0, 0, &info, proc) != 0) {
        fprintf(stderr, "host: %s: not a letter (incomplete header)\n", name);
        status = 1;
    } else {
        fprintf(stderr, "%s: %s\n", name, info.formatName);
        f->streamSection(chr, proc);
        f->streamRead(chr, proc); /* every break answered 0: one call reads all */
    }
    f->streamClose(0, 0);
    f->localDown(chr, &host, proc); /* the file is ours again, still open */
    f->freeProc(proc);
    return status;
}

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: host LETTER [LIBRARY]\n");
        return 2;
    }
    struct Filter filter;
    if (loadFilter(argc == 3 ? argv[2] : ZAVAR_AVO_SONAME, &filter) != 0)
        return 1;

    struct StdioFile file = {{stdioClose, stdioRead, NULL, stdioSeek, stdioTell, NULL, noOpen}, NULL};
    file.stream = fopen(argv[1], "rb");
    if (file.stream == NULL) {
        perror(argv[1]);
        return 1;
    }
    int status = showLetter(&filter, &file, argv[1]);
    if (file.base.xClose(&file.base) != 0 || fflush(stdout) != 0)
        status = 1;
    return status;
}
