// SPDX-License-Identifier: MIT
// Test-side host: a memory-backed HostFile that logs every routine call and
// fails on request, and output routines that record every call.
#ifndef ZAVAR_AVO_TESTS_FAKE_HOST_H
#define ZAVAR_AVO_TESTS_FAKE_HOST_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zavar_avo.h"

namespace fake {

// One call of a host file routine, with its arguments (unused ones 0).
struct HostCall {
    enum Kind { Close, Read, Seek, Tell, Open } kind;
    int64_t a = 0;  // read: count wanted; seek: origin; open: spec type
    int64_t b = 0;  // seek: offset
    bool operator==(const HostCall &) const = default;
};

// A HostFile over bytes in memory.  `failWhen(kind, n)` decides whether the
// n-th call (from 1) of that kind fails; a failing routine changes nothing.
class MemoryFile {
public:
    explicit MemoryFile(std::string bytes = {});
    MemoryFile(const MemoryFile &) = delete;
    MemoryFile &operator=(const MemoryFile &) = delete;

    HostFile *host() { return &record_.base; }
    static MemoryFile *of(HostFile *host);

    // Fails the k-th call of one kind, or every call of it from the k-th on.
    void failNth(HostCall::Kind kind, int k);
    void failFrom(HostCall::Kind kind, int k);

    std::string bytes;
    uint32_t position = 0;
    uint32_t readLimit = UINT32_MAX;  // most bytes one read hands out
    std::vector<HostCall> calls;
    std::function<bool(HostCall::Kind, int)> failWhen;
    int counts[5] = {};

    // The open routine gets no handle: it asks this hook, set per thread.
    using OpenHook = std::function<int32_t(HostFile **, int32_t, const void *, int32_t)>;
    static thread_local OpenHook onOpen;

private:
    bool fails(HostCall::Kind kind);
    static int32_t close(HostFile *);
    static int32_t read(HostFile *, void *, uint32_t, uint32_t *);
    static int32_t seek(HostFile *, int32_t, int32_t);
    static int32_t tell(HostFile *, uint32_t *);
    static int32_t open(HostFile **, int32_t, const void *, int32_t);

    struct Record {
        HostFile base;
        MemoryFile *self;
    } record_;
};

// One output routine call: its number, leading arguments and user values.
struct OutCall {
    int number;
    std::vector<uint32_t> args;
    uint32_t user1, user2;
};

// Output routines for numbers 1, 2, 5, 6, 11, 13 and 26 that record every
// call; the user values carry the recorder itself, split in two halves.
class Recorder {
public:
    // Registers the routines and the user values on the stream.
    void attach(PclProc *proc);

    // Every call as "number arg...", without the user values.
    std::vector<std::string> lines() const;
    // True when every call carried the user values that attach() set.
    bool userValuesIntact() const;

    std::vector<OutCall> calls;
    // The answer to each break; the default lets every read go on.
    std::function<int32_t(uint32_t type)> onBreak;

    static Recorder *from(uint32_t user1, uint32_t user2);
    uint32_t user1() const;
    uint32_t user2() const;
};

// True when `routine` is the placeholder that fills unregistered slots.
bool isPlaceholder(SoRoutine routine);

// Calls an output routine as the filter calls routines 2, 11 and 13, and
// gives its answer; a slot holding the placeholder, which takes no
// arguments (calling it with some traps in WebAssembly), is skipped:
// nullopt.
std::optional<int32_t> callRoutine(SoRoutine routine, uint32_t arg1, uint32_t arg2, uint32_t user1, uint32_t user2);

// Formats one call like the viewer's trace: "11 0 720".
std::string str(const OutCall &call);

// A whole stream over a memory file: alloc, local up, routines, open.
struct Stream {
    explicit Stream(std::string bytes);
    ~Stream();
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;

    int32_t read() { return VwStreamRead(chr, proc); }
    uint32_t tell();
    int16_t seek(uint32_t position) { return VwStreamSeek(chr, &position); }

    MemoryFile file;
    Recorder rec;
    PclProc *proc = nullptr;
    CharFile *chr = nullptr;
    FileInfo info{};
    int32_t openResult = 0;
};

// The calls of one uninterrupted read of a letter, as lines().
std::vector<std::string> readAll(const std::string &bytes);

// Expected calls, written as lines() gives them: `plain` and `tagged` send
// each byte of the text through routine 1, or routine 2 with the tag 7.
using Lines = std::vector<std::string>;
Lines plain(std::string_view text);
Lines tagged(std::string_view text);
Lines settings(uint32_t headerNumber);  // the three calls opening each read
Lines brk(uint32_t type);               // one break, type 1 or 2
Lines join(std::initializer_list<Lines> parts);

}  // namespace fake

#endif
