/* Reads a letter held in memory through the linked filter and prints its
 * format name and text: proof that the installed header and library work. */
#include <stdio.h>
#include <string.h>

#include <zavar_avo.h>

/* Feeds a fixed letter to the filter from memory and prints what comes back. The struct starts
   with its HostFile, so the HostFile pointer a callback receives can be cast back to the whole
   MemoryFile. main checks the signature, sets the three output routines before opening the stream,
   prints the format name, and lets VwStreamRead deliver the text through them. */
struct MemoryFile {
    HostFile base;
    const char *bytes;
    uint32_t size, position;
};

static int32_t memClose(HostFile *file) { (void)file; return 0; }

static int32_t memRead(HostFile *file, void *dest, uint32_t wanted, uint32_t *got)
{
    struct MemoryFile *m = (struct MemoryFile *)file;
    /* Cannot wrap: position starts at 0, memRead adds no more than what is left, and memSeek
       refuses anything past size. At the end left is 0, so the read succeeds with *got set to 0. */
    uint32_t left = m->size - m->position;
    *got = wanted < left ? wanted : left;
    memcpy(dest, m->bytes + m->position, *got);
    m->position += *got;
    return 0;
}

static int32_t memSeek(HostFile *file, int32_t origin, int32_t offset)
{
    struct MemoryFile *m = (struct MemoryFile *)file;
    /* The cast turns a negative offset into a huge one, so this single comparison refuses both
       ends. An offset equal to size is accepted. */
    if (origin != VW_SEEK_SET || (uint32_t)offset > m->size)
        return 1;
    m->position = (uint32_t)offset;
    return 0;
}

static int32_t memTell(HostFile *file, uint32_t *position)
{
    *position = ((struct MemoryFile *)file)->position;
    return 0;
}

static int32_t printChar(uint32_t c, uint32_t user1, uint32_t user2)
{
    (void)user1, (void)user2;
    putchar((int)c);
    return 0;
}

static int32_t printTagged(uint32_t c, uint32_t tag, uint32_t user1, uint32_t user2)
{
    (void)tag;
    return printChar(c, user1, user2);
}

static int32_t printBreak(uint32_t type, uint32_t unused, uint32_t user1, uint32_t user2)
{
    (void)unused, (void)user1, (void)user2;
    putchar(type == SO_BREAK_LINE ? '\n' : '|');
    return 0;
}

int main(void)
{
    static const char text[] = "x;3,\r\nHello\r\n.GR there\r\n";
    /* sizeof counts the terminating NUL, which is not part of the letter, hence the minus one. */
    struct MemoryFile file = {{memClose, memRead, 0, memSeek, memTell, 0, 0}, text, sizeof text - 1, 0};
    uint32_t signature = 0;
    if (VwGetInfo(&signature, 12, 0) != 1 || signature != VW_INFO_SIGNATURE)
        return 1;

    PclProc *proc = VwAllocProc();
    CharFile *chr = NULL;
    FileInfo info;
    HostFile *host = &file.base;
    VwLocalUp(host, &chr, proc);
    VwSetSoRtn(SO_CHAR, (SoRoutine)printChar, proc);
    VwSetSoRtn(SO_TAGGEDCHAR, (SoRoutine)printTagged, proc);
    VwSetSoRtn(SO_BREAK, (SoRoutine)printBreak, proc);
    VwSetUser(0, 0, proc);
    if (VwStreamOpen(chr, 0, 0, &info, proc) != 0)
        return 1;
    printf("%s (%u)\n", info.formatName, (unsigned)info.typeCode);
    VwStreamRead(chr, proc);
    VwLocalDown(chr, &host, proc);
    VwFreeProc(proc);
    putchar('\n');
    return 0;
}
