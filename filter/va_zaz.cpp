// SPDX-License-Identifier: MIT
// The filter interface (entry table, per-stream record, identity) and the
// letter reader (open and header, body, positions and section).
#include <cstdlib>
#include <cstring>

#include "charfile.h"
#include "pclproc.h"

namespace {

constexpr uint8_t kTypeCode = 120;
constexpr uint8_t kCommandTag = 7;
constexpr uint32_t kHeaderScale = 144;
constexpr int kColumnsForLineBreak = 3;
// g++ takes both from SOURCE_DATE_EPOCH when it is set: reproducible builds.
constexpr char kBuildDate[] = __DATE__;
constexpr char kBuildTime[] = __TIME__;
static_assert(sizeof kBuildDate == 12 && sizeof kBuildTime == 9, "build date and time formats");

// Each call site names its routine number and calls the routine stored for
// it with that number's shape.  Unregistered numbers hold SODummy, which
// takes no arguments: the C calling conventions of the hosts let a callee
// ignore arguments it does not declare.
int32_t call1(const PclProc *proc, int number, uint32_t arg)
{
    auto routine = reinterpret_cast<SoRoutine1>(proc->outputRoutines[soField(number)]);
    return routine(arg, proc->user1, proc->user2);
}

int32_t call2(const PclProc *proc, int number, uint32_t arg1, uint32_t arg2)
{
    auto routine = reinterpret_cast<SoRoutine2>(proc->outputRoutines[soField(number)]);
    return routine(arg1, arg2, proc->user1, proc->user2);
}

void putChar(const PclProc *proc, bool dotLine, uint32_t ch)
{
    if (dotLine) [[unlikely]]
        call2(proc, SO_TAGGEDCHAR, ch, proc->commandTag);
    else
        call1(proc, SO_CHAR, ch);
}

// What one read call carries from line to line.
struct Line {
    int16_t column = 0;    // wraps; decides the last line's break type
    bool dotLine = false;  // a dot command matched: characters go tagged
};

// A dot command: the '.' and up to two more bytes, cut short by a carriage
// return or the end of input.  It never ends the line itself.
void readDotCommand(CharFile *file, const PclProc *proc, Line &line)
{
    uint8_t command[4] = {'.'};
    int stored = 1;
    while (stored < 3) {
        const int32_t ch = VwCharGet(file);
        if (ch == -1)
            break;
        command[stored++] = static_cast<uint8_t>(ch);
        if (ch == '\r')
            break;
    }
    command[stored] = '\0';
    for (const char *name : proc->commandNames)
        line.dotLine = line.dotLine || std::strcmp(reinterpret_cast<char *>(command), name) == 0;
    for (int i = 0; i < stored; ++i)
        if (command[i] >= ' ')
            putChar(proc, line.dotLine, command[i]);
    line.column = static_cast<int16_t>(line.column + 3);
}

// A printable byte of the line's text counts one column.
void putText(const PclProc *proc, Line &line, int32_t ch)
{
    putChar(proc, line.dotLine, static_cast<uint32_t>(ch));
    line.column = static_cast<int16_t>(line.column + 1);
}

// The rest of a line once text has gone out: no dot command can start, so
// each byte is only text, the line feed, or dropped.  The hot loop.
int32_t readText(CharFile *file, const PclProc *proc, Line &line)
{
    int32_t ch;
    while ((ch = VwCharGet(file)) != -1) {
        if (ch >= ' ') [[likely]]
            putText(proc, line, ch);
        else if (ch == '\n')
            break;
    }
    return ch;
}

// Sends one line; returns what ended it, the line feed or end of input (-1).
// Until a byte other than a space has gone out, a '.' starts a dot command.
int32_t readLine(CharFile *file, const PclProc *proc, Line &line)
{
    int32_t ch;
    while ((ch = VwCharGet(file)) != -1) {
        if (ch == '.') {
            readDotCommand(file, proc, line);
        } else if (ch >= ' ') {
            putText(proc, line, ch);
            if (ch != ' ')
                return readText(file, proc, line);
        } else if (ch == '\n') {
            break;
        }
    }
    return ch;
}

SoRoutine dummy() { return reinterpret_cast<SoRoutine>(SODummy); }

void putU16(void *answer, uint16_t value) { std::memcpy(answer, &value, sizeof value); }

}  // namespace

extern "C" {

const IdEntry VwPclId[VW_ID_ENTRIES] = {
    {0x0413, kTypeCode, "PC File 5.0 - Letter"},
};

const char VwPclInit[4][4] = {".GR", ".EG", ".FO", ".FF"};

static_assert(sizeof(IdEntry) == 44 && sizeof VwPclId == 440 && sizeof VwPclInit == 16,
              "identity tables are fixed by the host interface");

void VwGetRtns(VwRoutine *routines, uint16_t count)
{
    routines[VW_SLOT_STREAM_OPEN] = reinterpret_cast<VwRoutine>(VwStreamOpen);
    routines[VW_SLOT_STREAM_SECTION] = reinterpret_cast<VwRoutine>(VwStreamSection);
    routines[VW_SLOT_STREAM_READ] = reinterpret_cast<VwRoutine>(VwStreamRead);
    routines[VW_SLOT_STREAM_TELL] = reinterpret_cast<VwRoutine>(VwStreamTell);
    routines[VW_SLOT_STREAM_SEEK] = reinterpret_cast<VwRoutine>(VwStreamSeek);
    routines[VW_SLOT_GET_INFO] = reinterpret_cast<VwRoutine>(VwGetInfo);
    routines[VW_SLOT_GET_DATA] = reinterpret_cast<VwRoutine>(VwGetData);
    routines[VW_SLOT_SET_DATA] = reinterpret_cast<VwRoutine>(VwSetData);
    routines[VW_SLOT_LOCAL_UP] = reinterpret_cast<VwRoutine>(VwLocalUp);
    routines[VW_SLOT_LOCAL_DOWN] = reinterpret_cast<VwRoutine>(VwLocalDown);
    routines[VW_SLOT_ALLOC_PROC] = reinterpret_cast<VwRoutine>(VwAllocProc);
    routines[VW_SLOT_FREE_PROC] = reinterpret_cast<VwRoutine>(VwFreeProc);
    routines[VW_SLOT_SET_USER] = reinterpret_cast<VwRoutine>(VwSetUser);
    routines[VW_SLOT_SET_SO_RTN] = reinterpret_cast<VwRoutine>(VwSetSoRtn);
    routines[VW_SLOT_STREAM_CLOSE] = reinterpret_cast<VwRoutine>(VwStreamClose);
    routines[15] = nullptr;
    routines[16] = nullptr;
    routines[VW_SLOT_STREAM_READ_RECORD] = reinterpret_cast<VwRoutine>(VwStreamReadRecord);
    // Slot 18 only when the host's array has room for it.
    if (count >= VW_SLOT_COUNT)
        routines[VW_SLOT_DO_SPECIAL] = reinterpret_cast<VwRoutine>(VwDoSpecial);
}

PclProc *VwAllocProc(void) { return static_cast<PclProc *>(std::malloc(sizeof(PclProc))); }

void VwFreeProc(PclProc *proc) { std::free(proc); }

void VwLocalUp(HostFile *host, CharFile **charFile, PclProc *proc)
{
    *charFile = VwBlockToChar(host);
    for (SoRoutine &routine : proc->outputRoutines)
        routine = dummy();
}

void VwLocalDown(CharFile *charFile, HostFile **host, PclProc *) { *host = VwCharToBlock(charFile); }

void VwSetSoRtn(int16_t number, SoRoutine routine, PclProc *proc)
{
    if (number < 1 || number > SO_ROUTINE_COUNT)
        return;
    proc->outputRoutines[soField(number)] = routine != nullptr ? routine : dummy();
}

void VwSetUser(uint32_t user1, uint32_t user2, PclProc *proc)
{
    proc->user1 = user1;
    proc->user2 = user2;
}

void VwGetData(void *saveData, PclProc *proc) { std::memcpy(saveData, &proc->saveData, sizeof proc->saveData); }

void VwSetData(const void *saveData, PclProc *proc) { std::memcpy(&proc->saveData, saveData, sizeof proc->saveData); }

void VwStreamClose(int32_t, int32_t) {}
void VwStreamReadRecord(int32_t, int32_t, int32_t) {}
void VwDoSpecial(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}
void VwGetSectionData(int32_t, int32_t) {}
void VwSetSectionData(int32_t, int32_t) {}

int32_t SODummy(void) { return 0; }

void *SUAlloc(uint32_t size, int32_t)
{
    void *block = std::malloc(size);
    if (block != nullptr)
        std::memset(block, 0, size);
    return block;
}

uint16_t VwGetInfo(void *answer, uint16_t item, int32_t)
{
    switch (item) {
    case 1: putU16(answer, sizeof(PclProc::saveData)); return 1;
    case 2: putU16(answer, 40); return 1;
    case 3: putU16(answer, sizeof VwPclInit); return 1;
    case 4: putU16(answer, 400); return 1;
    case 5: putU16(answer, sizeof VwPclId); return 1;
    case 6: putU16(answer, 1); return 1;
    case 7: std::memcpy(answer, &VwPclId[0].fileType, sizeof VwPclId[0].fileType); return 1;
    case 8: std::memcpy(answer, kBuildDate, sizeof kBuildDate); return 1;
    case 9: std::memcpy(answer, kBuildTime, sizeof kBuildTime); return 1;
    case 10:
    case 11: putU16(answer, 0); return 1;
    case 12: {
        const uint32_t signature = VW_INFO_SIGNATURE;
        std::memcpy(answer, &signature, sizeof signature);
        return 1;
    }
    default: return 0;
    }
}

int32_t VwStreamOpen(CharFile *charFile, int32_t, int32_t, FileInfo *info, PclProc *proc)
{
    info->typeCode = kTypeCode;
    info->count = 1;
    std::strcpy(info->formatName, VwPclId[0].name);

    proc->saveData = 0;
    proc->headerNumber = 0;
    for (int i = 0; i < 4; ++i)
        proc->commandNames[i] = VwPclInit[i];
    proc->charFile = charFile;
    proc->commandTag = kCommandTag;

    // Any bytes up to the first ';', a decimal field up to ',' taken without
    // a test for digits, then the rest of that line.
    int32_t ch;
    do {
        if ((ch = VwCharGet(charFile)) == -1)
            return -1;
    } while (ch != ';');
    while ((ch = VwCharGet(charFile)) != ',') {
        if (ch == -1)
            return -1;
        proc->headerNumber = proc->headerNumber * 10 + static_cast<uint32_t>(ch - '0');
    }
    do {
        if ((ch = VwCharGet(charFile)) == -1)
            return -1;
    } while (ch != '\n');
    return 0;
}

int32_t VwStreamSection(CharFile *, PclProc *proc)
{
    call1(proc, SO_SECTION, 0);
    return 0;
}

int32_t VwStreamRead(CharFile *charFile, PclProc *proc)
{
    proc->charFile = charFile;
    call1(proc, SO_SETTING_A, 1);
    call1(proc, SO_SETTING_B, 14);
    call2(proc, SO_SETTING_C, 0, proc->headerNumber * kHeaderScale);

    Line line;
    for (;;) {
        const int32_t end = readLine(charFile, proc, line);
        if (end == '\n') {
            line.column = 0;
            line.dotLine = false;
        }
        const bool atEnd = end == -1;
        if (!line.dotLine)
            call1(proc, SO_CHAR, ' ');
        const uint32_t type = atEnd && line.column < kColumnsForLineBreak ? SO_BREAK_END : SO_BREAK_LINE;
        if (static_cast<uint16_t>(call2(proc, SO_BREAK, type, 0)) != 0)
            return 0;
        if (atEnd) {
            call2(proc, SO_BREAK, SO_BREAK_END, 0);
            return 0;
        }
    }
}

int32_t VwStreamTell(CharFile *charFile, uint32_t *position)
{
    *position = VwCharTell(charFile);
    return 0;
}

int16_t VwStreamSeek(CharFile *charFile, const uint32_t *position)
{
    return static_cast<int16_t>(VwCharSeek(charFile, static_cast<int32_t>(*position), VW_SEEK_SET));
}

}  // extern "C"
