// SPDX-License-Identifier: MIT
// The block layer: results of read, seek, tell and close, the open by name
// with its fallback to the base name beside the reference, and the buffered
// open and close.
#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "charfile.h"
#include "fake_host.h"

namespace {

// Allocations counted from when a test arms the countdown: the n-th fails.
int allocationsUntilFailure = 0;

}  // namespace

// Every allocation of this program, the filter's included, passes here,
// some before a thread sanitizer is ready to watch it.
extern "C" __attribute__((no_sanitize("thread"))) void *malloc(size_t size)
{
    using Malloc = void *(*)(size_t);
    // A null static needs no run-time initialisation, so the first call can come at any point of
    // program start. The real allocator is then looked up once, as the next definition of malloc
    // after this program's own.
    static Malloc next = nullptr;
    if (next == nullptr)
        next = reinterpret_cast<Malloc>(dlsym(RTLD_NEXT, "malloc"));
    // Zero means disarmed. Armed with 2, the first call leaves 1 and succeeds, and the second
    // reaches 0 and gets null. The count then rests at 0, so later calls succeed, and a test that
    // finds 0 afterwards knows that the failure was delivered.
    if (allocationsUntilFailure > 0 && --allocationsUntilFailure == 0)
        return nullptr;
    return next(size);
}

namespace {

using fake::HostCall;
using fake::MemoryFile;

// One call of the open routine, with its spec argument read as its type says.
struct OpenCall {
    int32_t specType;
    std::string name;  // spec type 1: the name; 9: the base name
    HostFile *reference = nullptr;
    // Stays true for an open by name, which has no fixed-size record to check.
    bool terminatedInRecord = true;
    int32_t flags;
};

// Records every open; answers from `results` in turn (0 stores `opened`).
class OpenLog {
public:
    // The hook is one static slot and the lambda holds this object's address, so one log can be
    // active at a time and it must stay where it was built. The looping tests therefore make a
    // fresh log in each pass, after the last one's destructor has emptied the slot.
    explicit OpenLog(std::vector<int32_t> results, HostFile *opened = nullptr)
        : results_(std::move(results)), opened_(opened)
    {
        MemoryFile::onOpen = [this](HostFile **place, int32_t type, const void *spec, int32_t flags) {
            return record(place, type, spec, flags);
        };
    }
    ~OpenLog() { MemoryFile::onOpen = nullptr; }

    std::vector<OpenCall> calls;

private:
    int32_t record(HostFile **place, int32_t type, const void *spec, int32_t flags)
    {
        OpenCall call{type, {}, nullptr, true, flags};
        if (type == VW_SPEC_SIBLING) {
            const auto *sibling = static_cast<const SiblingSpec *>(spec);
            call.reference = sibling->reference;
            // The terminator is looked for within the array's own size before the name is read as
            // a C string; otherwise a name that filled the record would be read past its end.
            call.terminatedInRecord = std::memchr(sibling->baseName, 0, sizeof sibling->baseName) != nullptr;
            if (call.terminatedInRecord)
                call.name = sibling->baseName;
        } else {
            call.name = static_cast<const char *>(spec);
        }
        calls.push_back(call);
        // The call is already logged, so the first one takes results_[0]. Once the list is used up
        // the answer is 1, a refusal, so an open too many still shows in calls without handing out
        // a file.
        int32_t result = calls.size() <= results_.size() ? results_[calls.size() - 1] : 1;
        if (result == 0)
            *place = opened_;
        return result;
    }

    std::vector<int32_t> results_;
    HostFile *opened_;
};

TEST(BlockOpen, EmptyNameCallsNoHostRoutine)
{
    // The log would accept an open, so a routine that tried the empty name would be caught by the
    // recorded call.
    MemoryFile reference;
    OpenLog log({0});
    EXPECT_EQ(VwBlockOpen(reference.host(), "", 0), VW_BAD_HOSTFILE);
    EXPECT_TRUE(log.calls.empty());
    EXPECT_TRUE(reference.calls.empty());
}

TEST(BlockOpen, FirstOpenSucceedingIsTheResult)
{
    MemoryFile reference, other;
    OpenLog log({0}, other.host());
    EXPECT_EQ(VwBlockOpen(reference.host(), "C:\\DOCS\\A.LTR", 42), other.host());
    ASSERT_EQ(log.calls.size(), 1u);
    EXPECT_EQ(log.calls[0].specType, VW_SPEC_NAME);
    EXPECT_EQ(log.calls[0].name, "C:\\DOCS\\A.LTR");
    // The caller's 42 does not reach the host: the open is made with flags 1 whatever was passed,
    // and the tests below pass 0 and expect 1 as well.
    EXPECT_EQ(log.calls[0].flags, 1);
}

TEST(BlockOpen, SecondOpenDecides)
{
    MemoryFile reference, other;
    const struct {
        std::vector<int32_t> results;
        HostFile *want;
    } cases[] = {
        {{1, 0}, other.host()},
        {{-1, 0}, other.host()},
        {{1, 1}, VW_BAD_HOSTFILE},
        {{1, -1}, VW_BAD_HOSTFILE},
    };
    for (const auto &c : cases) {
        // Both results fold into one number that names the case: {1, 0} gives 10, {-1, 0} gives
        // -10, {1, 1} gives 11 and {1, -1} gives 9.
        SCOPED_TRACE(c.results[0] * 10 + c.results[1]);
        OpenLog log(c.results, other.host());
        EXPECT_EQ(VwBlockOpen(reference.host(), "dir/a.ltr", 0), c.want);
        ASSERT_EQ(log.calls.size(), 2u);
        EXPECT_EQ(log.calls[1].specType, VW_SPEC_SIBLING);
        EXPECT_EQ(log.calls[1].reference, reference.host());
        EXPECT_EQ(log.calls[1].flags, 1);
    }
}

TEST(BlockOpen, BaseNameSentWithTheSecondOpen)
{
    // The base name is what follows the last slash, backslash or colon, unless that separator is
    // the first byte, when the whole name is sent. In "//x" the last one is at index 1, which
    // leaves "x"; in "/etc" it is at index 0, so "/etc" goes out whole.
    const struct {
        const char *name, *base;
    } cases[] = {
        {"LETTER.LTR", "LETTER.LTR"},         // no separator
        {"C:\\DOCS\\LETTER.LTR", "LETTER.LTR"},  // backslash last
        {"docs\\old/LETTER.LTR", "LETTER.LTR"},  // slash last
        {"a/b\\c:LETTER.LTR", "LETTER.LTR"},     // colon last
        {"//x", "x"},
        {"/etc", "/etc"},  // the only separator is the first byte
        {"\\etc", "\\etc"},
        {":etc", ":etc"},
        {"dir/", ""},  // ends with a separator: still sent
        {"a\\b:", ""},
        {"/\\", ""},
        {"/", "/"},  // a lone separator
        {"\\", "\\"},
        {":", ":"},
        {"x", "x"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MemoryFile reference;
        // Both opens are refused so that every name reaches the second one, where the base name
        // can be seen.
        OpenLog log({1, 1});
        EXPECT_EQ(VwBlockOpen(reference.host(), c.name, 0), VW_BAD_HOSTFILE);
        ASSERT_EQ(log.calls.size(), 2u);
        EXPECT_EQ(log.calls[0].specType, VW_SPEC_NAME);
        EXPECT_EQ(log.calls[0].name, c.name);
        EXPECT_EQ(log.calls[1].specType, VW_SPEC_SIBLING);
        EXPECT_EQ(log.calls[1].name, c.base);
    }
}

// A base name that does not fit the record is never shortened: a shortened
// name could open the wrong file.
TEST(BlockOpen, BaseNameLengthLimit)
{
    // The limit counts the base name alone: "C:\\" with 255 characters after it is still sent,
    // while 256 characters stop after the first open, with or without a prefix.
    const struct {
        std::string prefix;
        size_t length;
        bool secondOpen;
    } cases[] = {
        {"", 255, true}, {"C:\\", 255, true}, {"", 256, false}, {"dir/", 256, false}, {"", 300, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.prefix + std::to_string(c.length));
        const std::string base(c.length, 'n');
        MemoryFile reference;
        // The second open would succeed if it were made, so a failure result for a long name shows
        // that it was not tried.
        OpenLog log({1, 0}, reference.host());
        HostFile *result = VwBlockOpen(reference.host(), (c.prefix + base).c_str(), 0);
        ASSERT_EQ(log.calls.size(), c.secondOpen ? 2u : 1u);
        if (c.secondOpen) {
            EXPECT_EQ(result, reference.host());
            EXPECT_TRUE(log.calls[1].terminatedInRecord);
            EXPECT_EQ(log.calls[1].name, base);
        } else {
            EXPECT_EQ(result, VW_BAD_HOSTFILE);
        }
    }
}

// A HostFile whose routines answer as a test sets them and keep what they
// were given.
struct ScriptedFile {
    // Must stay the first member, because of() casts the HostFile pointer straight back to the
    // ScriptedFile around it. The null entries are routines that these tests give no answer for.
    HostFile base{close, read, nullptr, seek, tell, nullptr, nullptr};
    int32_t result = 0;
    bool storesCount = true;
    uint32_t count = 0;  // read: stored count; tell: stored position
    std::vector<int64_t> args;
    int closes = 0;

    static ScriptedFile *of(HostFile *file) { return reinterpret_cast<ScriptedFile *>(file); }
    static int32_t close(HostFile *file)
    {
        of(file)->closes++;
        return of(file)->result;
    }
    static int32_t read(HostFile *file, void *, uint32_t wanted, uint32_t *got)
    {
        ScriptedFile *f = of(file);
        // Replaces what the last call left, so args describes the latest call. The 64-bit elements
        // hold both unsigned counts and negative offsets unchanged.
        f->args = {wanted};
        if (f->storesCount)
            *got = f->count;
        return f->result;
    }
    static int32_t seek(HostFile *file, int32_t origin, int32_t offset)
    {
        of(file)->args = {origin, offset};
        return of(file)->result;
    }
    static int32_t tell(HostFile *file, uint32_t *position)
    {
        if (of(file)->storesCount)
            *position = of(file)->count;
        return of(file)->result;
    }
};

TEST(BlockRead, CountIsStoredWhateverTheResult)
{
    const struct {
        int32_t hostResult;
        bool stores;
        uint32_t hostCount;
        uint16_t wanted;
        int32_t want;
        // The host counts in 32 bits and the caller gets 16, so 70000 arrives as 70000 - 65536 =
        // 4464. A nonzero host result, positive or negative, becomes -1.
        uint16_t wantCount;
    } cases[] = {
        {0, true, 100, 100, 0, 100},          // full read
        {0, true, 7, 2048, 0, 7},             // short read
        {0, true, 0, 2048, 0, 0},             // end of file
        {0, true, 65535, 65535, 0, 65535},    // the widest count
        {0, true, 70000, 65535, 0, 70000 & 0xFFFF},  // low 16 bits
        {1, true, 33, 64, -1, 33},            // failed, count still stored
        {-5, true, 0, 64, -1, 0},
        {1, false, 0, 64, -1, 0},             // failed and stored nothing
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.hostResult) + " " + std::to_string(c.hostCount));
        ScriptedFile file;
        file.result = c.hostResult;
        file.storesCount = c.stores;
        file.count = c.hostCount;
        // The filler shows whether the count was written: in the last case the host stores
        // nothing, and the caller must still find 0 instead of 0xA5A5.
        uint16_t got = 0xA5A5;
        // One byte is enough even for a request of 65535, as ScriptedFile::read does not touch the
        // destination.
        uint8_t dest[1];
        EXPECT_EQ(VwBlockRead(&file.base, dest, c.wanted, &got), c.want);
        EXPECT_EQ(got, c.wantCount);
        EXPECT_EQ(file.args, std::vector<int64_t>{c.wanted});
    }
}

TEST(BlockRead, ReadsTheHostFileInPieces)
{
    MemoryFile file("abcdefghij");
    char dest[16] = {};
    uint16_t got = 0;
    EXPECT_EQ(VwBlockRead(file.host(), dest, 4, &got), 0);
    EXPECT_EQ(std::string(dest, got), "abcd");
    EXPECT_EQ(VwBlockRead(file.host(), dest, 16, &got), 0);
    EXPECT_EQ(std::string(dest, got), "efghij");
    // After 4 and 6 of the ten bytes nothing is left: the end of the file is a result of 0 with a
    // count of 0, not a failure.
    EXPECT_EQ(VwBlockRead(file.host(), dest, 16, &got), 0);
    EXPECT_EQ(got, 0);
}

TEST(BlockSeek, OriginFirstAndPassedOnUnchanged)
{
    // Origins above 32767 check that the 16-bit value is widened without its sign: 65535 must
    // reach the host as 65535, not as -1. Origins outside the three named ones are left for the
    // host to judge.
    const struct {
        int32_t offset;
        uint16_t origin;
        int32_t hostResult, want;
    } cases[] = {
        {10, VW_SEEK_SET, 0, 0},  {-3, VW_SEEK_CUR, 0, 0},       {-1, VW_SEEK_END, 0, 0},
        {5, 65535, 0, 0},          {INT32_MIN, 32768, 0, 0},      {7, VW_SEEK_SET, 1, -1},
        {7, VW_SEEK_SET, -1, -1},  {0, 65535, 99, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + " " + std::to_string(c.origin));
        ScriptedFile file;
        file.result = c.hostResult;
        EXPECT_EQ(VwBlockSeek(&file.base, c.offset, c.origin), c.want);
        EXPECT_EQ(file.args, (std::vector<int64_t>{c.origin, c.offset}));
    }
}

TEST(BlockTell, PositionOrAllBitsSet)
{
    const struct {
        int32_t hostResult;
        bool stores;
        // A failed tell gives 0xFFFFFFFF even when the host stored a position, as with 77.
        // 0xFFFFFFFE is the largest position that can be told from that value.
        uint32_t position, want;
    } cases[] = {
        {0, true, 0, 0}, {0, true, 123456, 123456}, {0, true, 0xFFFFFFFE, 0xFFFFFFFE},
        {1, true, 77, 0xFFFFFFFF}, {1, false, 0, 0xFFFFFFFF}, {-1, false, 0, 0xFFFFFFFF},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.position);
        ScriptedFile file;
        file.result = c.hostResult;
        file.storesCount = c.stores;
        file.count = c.position;
        EXPECT_EQ(VwBlockTell(&file.base), c.want);
    }
}

TEST(BlockClose, AlwaysZero)
{
    // The host's own result is dropped, so a caller cannot learn from the return value that the
    // close failed.
    for (int32_t hostResult : {0, 1, -1, 12345}) {
        ScriptedFile file;
        file.result = hostResult;
        EXPECT_EQ(VwBlockClose(&file.base), 0);
        EXPECT_EQ(file.closes, 1);
    }
}

TEST(CharBlockOpen, OpensBesideTheReadersHostFile)
{
    MemoryFile own("own"), other("side file");
    CharFile *reader = VwBlockToChar(own.host());
    ASSERT_NE(reader, nullptr);
    // Refusing the first open forces the one that carries a reference, which is how the test sees
    // that the reader's own HostFile was used.
    OpenLog log({1, 0}, other.host());

    CharFile *opened = VwCharBlockOpen(reader, "C:\\LETTERS\\SIDE.LTR", 3);
    ASSERT_NE(opened, VW_BAD_CHARFILE);
    ASSERT_NE(opened, nullptr);
    ASSERT_EQ(log.calls.size(), 2u);
    EXPECT_EQ(log.calls[1].reference, own.host());
    EXPECT_EQ(log.calls[1].name, "SIDE.LTR");

    // The new reader reads the new file from its start.
    std::string text;
    for (int c = VwCharGet(opened); c != -1; c = VwCharGet(opened))
        text += static_cast<char>(c);
    EXPECT_EQ(text, "side file");

    EXPECT_EQ(VwCharBlockClose(opened), 0);
    // Counted rather than compared with the whole list, because reading the text may have logged
    // other calls on this file.
    EXPECT_EQ(std::count(other.calls.begin(), other.calls.end(), HostCall{HostCall::Close}), 1);
    // Opening, reading and closing the side file must leave the first reader's file alone; the
    // next line checks that the reader still gives back the same HostFile.
    EXPECT_TRUE(own.calls.empty());
    EXPECT_EQ(VwCharToBlock(reader), own.host());
}

TEST(CharBlockOpen, NoFileIsNoReader)
{
    MemoryFile own;
    CharFile *reader = VwBlockToChar(own.host());
    ASSERT_NE(reader, nullptr);
    // The names fail in different ways: "" makes no open at all, while the other two are refused
    // twice. Each must end in VW_BAD_CHARFILE, not in a null reader.
    for (const char *name : {"", "a/b", "/"}) {
        SCOPED_TRACE(name);
        OpenLog log({1, 1});
        EXPECT_EQ(VwCharBlockOpen(reader, name, 0), VW_BAD_CHARFILE);
    }
    VwCharToBlock(reader);
}

// Each allocation of the open fails in turn: until the open succeeds, the
// result is the failure value and the file that was opened is closed again.
TEST(CharBlockOpen, NoMemoryClosesTheNewFile)
{
    MemoryFile own, other("x");
    CharFile *reader = VwBlockToChar(own.host());
    ASSERT_NE(reader, nullptr);
    // Nothing on the host's side allocates while the countdown runs.
    MemoryFile::onOpen = [&other](HostFile **place, int32_t, const void *, int32_t) {
        *place = other.host();
        return 0;
    };
    int failures = 0;
    // The number of allocations need not be known. If an open makes two, k = 1 and k = 2 each fail
    // one of them, and k = 3 is left at 1, which means the open ran through and the loop can end.
    for (int k = 1;; ++k) {
        SCOPED_TRACE(k);
        other.calls.clear();
        other.calls.reserve(4);  // the close it logs must not allocate
        // Armed directly before the call and disarmed right after it, so that allocations by the
        // test framework are not counted. The outcome has to be read before the reset, which would
        // make every pass look like a failure.
        allocationsUntilFailure = k;
        CharFile *opened = VwCharBlockOpen(reader, "side.ltr", 0);
        bool reached = allocationsUntilFailure == 0;
        allocationsUntilFailure = 0;
        if (!reached) {
            ASSERT_NE(opened, VW_BAD_CHARFILE);
            EXPECT_TRUE(other.calls.empty());
            EXPECT_EQ(VwCharBlockClose(opened), 0);
            break;
        }
        ++failures;
        EXPECT_EQ(opened, VW_BAD_CHARFILE);
        // The list must hold the close and nothing else: a missing close would leak the new file,
        // and a second would close it twice.
        EXPECT_EQ(other.calls, std::vector<HostCall>{{HostCall::Close}});
    }
    // The lambda refers to a local of this test, and no OpenLog is here to take it out of the
    // static slot.
    MemoryFile::onOpen = nullptr;
    // Guards against an empty pass: if the replaced malloc were not in use, the first open would
    // succeed and nothing would have been tested.
    EXPECT_GT(failures, 0);
    VwCharToBlock(reader);
}

TEST(CharBlockClose, ReleasesTheReaderAndClosesItsFile)
{
    // A host close that fails still gives 0 and is not tried again.
    for (int32_t closeResult : {0, 1}) {
        ScriptedFile file;
        file.result = closeResult;
        CharFile *reader = VwBlockToChar(&file.base);
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(VwCharBlockClose(reader), 0);
        EXPECT_EQ(file.closes, 1);
    }
}

}  // namespace
