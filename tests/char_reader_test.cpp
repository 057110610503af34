// SPDX-License-Identifier: MIT
// The buffered reader over a host file: fetches, positions, seeks, and the
// host calls each of them makes.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "charfile.h"
#include "fake_host.h"

namespace {

using fake::HostCall;
using Calls = std::vector<HostCall>;

const HostCall kTell{HostCall::Tell};
// The count here is the one asked for, not the one delivered: a 5-byte file is still expected to
// see reads of VW_BLOCK_SIZE.
const HostCall kRead{HostCall::Read, VW_BLOCK_SIZE};
// Takes a signed offset because a target above INT32_MAX reaches the host as a negative number;
// the HighUnsigned case expects seekTo(-16).
HostCall seekTo(int64_t position) { return {HostCall::Seek, VW_SEEK_SET, position}; }
HostCall seekEnd(int64_t offset) { return {HostCall::Seek, VW_SEEK_END, offset}; }

// Bytes whose value tells their position, so a wrong byte shows where from.
std::string patterned(size_t size)
{
    std::string bytes(size, '\0');
    // The i / 251 term keeps bytes a block apart from being equal: 7 * 2048 is a multiple of 256,
    // so without it offsets 0 and 2048 would both hold 0. With it offset 2048 holds 8.
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

// A reader over a memory file; taken() hands back the host calls made since
// the last time it was asked.
struct Reader {
    explicit Reader(std::string bytes) : file(std::move(bytes)), chr(VwBlockToChar(file.host())) {}
    ~Reader()
    {
        // A test that has handed the host file back itself sets chr to null, so that the reader is
        // not released twice.
        if (chr != nullptr)
            VwCharToBlock(chr);
    }
    // A copy would share chr, and both destructors would release it.
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    std::vector<int32_t> fetch(size_t count)
    {
        std::vector<int32_t> out;
        for (size_t i = 0; i < count; ++i)
            out.push_back(VwCharGet(chr));
        return out;
    }
    Calls taken()
    {
        // file.calls only grows here; `seen` marks how much of it was already handed out. Tests
        // also call taken() just to drop the calls of their setup.
        Calls out(file.calls.begin() + static_cast<ptrdiff_t>(seen), file.calls.end());
        seen = file.calls.size();
        return out;
    }
    // Fails the next call of that kind, counting the calls already made.
    void failNext(HostCall::Kind kind) { file.failNth(kind, file.counts[kind] + 1); }
    uint32_t tell() const { return VwCharTell(chr); }
    // The narrowing to 32 bits is wanted: 0xFFFFFFF0 goes in as -16, and tell() must then give
    // 0xFFFFFFF0 again.
    int32_t seek(int64_t offset, int16_t origin) { return VwCharSeek(chr, static_cast<int32_t>(offset), origin); }
    // The bytes of the file from `at`, as fetches would deliver them.
    std::vector<int32_t> expected(size_t at, size_t count) const
    {
        std::vector<int32_t> out;
        // Offsets past the end give -1, so expected(0, 51) of a 50-byte file is its 50 bytes and
        // one end of input. The cast to uint8_t keeps a byte 0xFF at 255, apart from that -1.
        for (size_t i = at; i < at + count; ++i)
            out.push_back(i < file.bytes.size() ? static_cast<uint8_t>(file.bytes[i]) : -1);
        return out;
    }

    // Must stay declared before chr: members are initialized in this order, and chr is made from
    // file.host().
    fake::MemoryFile file;
    CharFile *chr;
    size_t seen = 0;
};

// --- Creation and the first fetch ------------------------------------------

TEST(CharReader, FreshReaderIsAtZeroAndHasNotCalledTheHost)
{
    Reader r("abc");
    ASSERT_NE(r.chr, nullptr);
    EXPECT_EQ(r.tell(), 0u);
    EXPECT_EQ(r.taken(), Calls{});
}

struct FirstFetchCase {
    uint32_t hostAt;  // where the host file stands when the reader is made
    Calls calls;
};

// GoogleTest finds this overload through the argument's namespace and uses it to name the case in
// its messages.
void PrintTo(const FirstFetchCase &c, std::ostream *os) { *os << "host at " << c.hostAt; }

class FirstFetch : public ::testing::TestWithParam<FirstFetchCase> {};

TEST_P(FirstFetch, StartsAtTheFileStartSeekingOnlyIfTheHostStandsElsewhere)
{
    Reader r(patterned(100));
    // Moved only after the reader exists. Creation makes no host call, so it is the tell of the
    // first fetch that discovers where the host stands.
    r.file.position = GetParam().hostAt;
    EXPECT_EQ(r.fetch(1), r.expected(0, 1));
    EXPECT_EQ(r.taken(), GetParam().calls);
    EXPECT_EQ(r.tell(), 1u);
}

INSTANTIATE_TEST_SUITE_P(HostPositions, FirstFetch,
                         ::testing::Values(FirstFetchCase{0, {kTell, kRead}},
                                           FirstFetchCase{5, {kTell, seekTo(0), kRead}},
                                           FirstFetchCase{100, {kTell, seekTo(0), kRead}},
                                           FirstFetchCase{5000, {kTell, seekTo(0), kRead}}));

// --- Reading to the end ----------------------------------------------------

class ReadToEnd : public ::testing::TestWithParam<size_t> {};

TEST_P(ReadToEnd, DeliversEveryByteThenEndOfInputAtNPlusOne)
{
    const size_t n = GetParam();
    Reader r(patterned(n));
    EXPECT_EQ(r.fetch(n), r.expected(0, n));
    EXPECT_EQ(r.tell(), n);

    EXPECT_EQ(VwCharGet(r.chr), -1);
    EXPECT_EQ(r.tell(), n + 1);
    // Sequential reading: one tell and one read per block, never a seek.
    const size_t refills = (n + VW_BLOCK_SIZE - 1) / VW_BLOCK_SIZE + 1;
    Calls sequential;
    for (size_t i = 0; i < refills; ++i)
        sequential.insert(sequential.end(), {kTell, kRead});
    EXPECT_EQ(r.taken(), sequential);

    // Every further fetch asks the host again and counts one more.
    for (size_t k = 2; k <= 4; ++k) {
        EXPECT_EQ(VwCharGet(r.chr), -1);
        EXPECT_EQ(r.tell(), n + k);
        EXPECT_EQ(r.taken(), (Calls{kTell, kRead}));
    }
}

// The sizes sit on and around the block border. At 2048 the first block is full, so the end shows
// only in a second refill, as it does for a file of 5 bytes.
INSTANTIATE_TEST_SUITE_P(Sizes, ReadToEnd, ::testing::Values<size_t>(0, 1, 5, 2047, 2048, 2049, 4096, 5000));

TEST(CharReader, HighBytesArePositive)
{
    std::string bytes;
    // Starts with 255 because a sign-extended 0xFF would be -1 and pass for end of input on the
    // very first fetch.
    for (int b = 255; b >= 0; --b)
        bytes.push_back(static_cast<char>(b));
    Reader r(bytes);
    std::vector<int32_t> want;
    for (int b = 255; b >= 0; --b)
        want.push_back(b);
    want.push_back(-1);
    EXPECT_EQ(r.fetch(257), want);
}

TEST(CharReader, ShortHostReadsAreFollowedInOrder)
{
    Reader r(patterned(50));
    // 50 is no multiple of 7, so the last piece is shorter than the others; a short read must not
    // be taken for the end of the file.
    r.file.readLimit = 7;
    EXPECT_EQ(r.fetch(51), r.expected(0, 51));
    EXPECT_EQ(r.tell(), 51u);
}

TEST(CharReader, ManyFetchesPastTheEndStayAtEndAndThePositionStops)
{
    const size_t n = 10;
    Reader r(std::string(n, 'A'));
    r.fetch(n);
    // Runs well beyond 32767, where the count of fetches past the end stops: with n = 10 the
    // position climbs to 32777 and stays there for the remaining fetches. ASSERT ends the loop at
    // the first mismatch instead of reporting thousands.
    for (uint32_t k = 1; k <= 40000; ++k) {
        ASSERT_EQ(VwCharGet(r.chr), -1) << "fetch " << k << " past the end";
        ASSERT_EQ(r.tell(), n + std::min<uint32_t>(k, 32767)) << "fetch " << k << " past the end";
    }
    // The reader still seeks and reads normally afterwards.
    EXPECT_EQ(r.seek(3, VW_SEEK_SET), 0);
    // Seven bytes are left from offset 3 of 10, so the eighth fetch is the end of input again.
    EXPECT_EQ(r.fetch(8), r.expected(3, 8));
}

TEST(CharReader, GrowingFileIsReadOnAfterEndOfInput)
{
    Reader r("ab");
    r.fetch(2);
    EXPECT_EQ(VwCharGet(r.chr), -1);
    r.file.bytes += "cd";
    // The fetch that met the end had moved tell() to 3, yet the next byte delivered is the one at
    // offset 2: counting past the end skips nothing in the file.
    EXPECT_EQ(r.fetch(3), (std::vector<int32_t>{'c', 'd', -1}));
}

// --- Seeks -----------------------------------------------------------------

// A 5000-byte file read into its second block: bufferStart 2048, filled 2048.
struct SeekCase {
    // Also serves as the test's name through the generator below, so it must be unique and made of
    // letters, digits or underscores.
    const char *name;
    int64_t offset;
    int16_t origin;
    uint32_t target;
    Calls seekCalls;   // host calls of the seek itself
    Calls fetchCalls;  // host calls of the fetch after it
};

void PrintTo(const SeekCase &c, std::ostream *os) { *os << c.name; }

class SeekInSecondBlock : public ::testing::TestWithParam<SeekCase> {};

constexpr size_t kSeekFile = 5000;
// 52 bytes into the second block, which fixes the relative cases: -52 lands on 2048, its first
// byte, -53 falls just outside, and +1996 gives 4096, the first offset after it.
constexpr size_t kReadBefore = 2100;  // position when the seek is made

TEST_P(SeekInSecondBlock, ReachesTheTargetWithOnlyTheNeededHostCalls)
{
    const SeekCase &c = GetParam();
    Reader r(patterned(kSeekFile));
    r.fetch(kReadBefore);
    // Drops the calls of the two refills, so that the next taken() shows the seek alone.
    r.taken();

    EXPECT_EQ(r.seek(c.offset, c.origin), 0);
    EXPECT_EQ(r.taken(), c.seekCalls);
    EXPECT_EQ(r.tell(), c.target);
    // For targets at or past the end, such as 9000, this expects -1, and the position still moves
    // on by one.
    EXPECT_EQ(r.fetch(1), r.expected(c.target, 1));
    EXPECT_EQ(r.taken(), c.fetchCalls);
    EXPECT_EQ(r.tell(), c.target + 1);
}

const Calls kNone{};
// No seek between the two: the tell finds the host already where the block is to start.
const Calls kRefill{kTell, kRead};

// A target within 2048 to 4095 costs no host call, as the buffer still holds it. Seeks from the
// end must ask the host for the size first: -2000 gives 3000, which is buffered, so nothing
// follows the tell; -10 gives 4990, which is not, so an absolute seek follows. Origins other than
// VW_SEEK_CUR and VW_SEEK_END, even INT16_MIN, count from the start.
INSTANTIATE_TEST_SUITE_P(
    Targets, SeekInSecondBlock,
    ::testing::Values(SeekCase{"BlockStart", 2048, VW_SEEK_SET, 2048, kNone, kNone},
                      SeekCase{"InBlock", 3000, VW_SEEK_SET, 3000, kNone, kNone},
                      SeekCase{"LastOfBlock", 4095, VW_SEEK_SET, 4095, kNone, kNone},
                      SeekCase{"CurrentPlace", 2100, VW_SEEK_SET, 2100, kNone, kNone},
                      SeekCase{"JustPastBlock", 4096, VW_SEEK_SET, 4096, {seekTo(4096)}, kRefill},
                      SeekCase{"JustBeforeBlock", 2047, VW_SEEK_SET, 2047, {seekTo(2047)}, kRefill},
                      SeekCase{"FileStart", 0, VW_SEEK_SET, 0, {seekTo(0)}, kRefill},
                      SeekCase{"PastFileEnd", 9000, VW_SEEK_SET, 9000, {seekTo(9000)}, kRefill},
                      SeekCase{"HighUnsigned", 0xFFFFFFF0, VW_SEEK_SET, 0xFFFFFFF0, {seekTo(-16)}, kRefill},
                      SeekCase{"ForwardInBlock", 100, VW_SEEK_CUR, 2200, kNone, kNone},
                      SeekCase{"BackInBlock", -52, VW_SEEK_CUR, 2048, kNone, kNone},
                      SeekCase{"StayPut", 0, VW_SEEK_CUR, 2100, kNone, kNone},
                      SeekCase{"BackOutOfBlock", -53, VW_SEEK_CUR, 2047, {seekTo(2047)}, kRefill},
                      SeekCase{"ForwardOutOfBlock", 1996, VW_SEEK_CUR, 4096, {seekTo(4096)}, kRefill},
                      SeekCase{"EndIntoBlock", -2000, VW_SEEK_END, 3000, {seekEnd(-2000), kTell}, kNone},
                      SeekCase{"EndOutOfBlock", -10, VW_SEEK_END, 4990, {seekEnd(-10), kTell, seekTo(4990)},
                               kRefill},
                      SeekCase{"EndItself", 0, VW_SEEK_END, 5000, {seekEnd(0), kTell, seekTo(5000)}, kRefill},
                      SeekCase{"OriginThree", 3000, 3, 3000, kNone, kNone},
                      SeekCase{"OriginMinusOne", 3000, -1, 3000, kNone, kNone},
                      SeekCase{"OriginThreeOut", 10, 3, 10, {seekTo(10)}, kRefill},
                      SeekCase{"OriginMinusOneOut", 10, -1, 10, {seekTo(10)}, kRefill},
                      SeekCase{"OriginLowest", 10, INT16_MIN, 10, {seekTo(10)}, kRefill}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(CharReader, SeekBeforeFirstFetchTakesTheSlowPath)
{
    Reader r(patterned(100));
    // The target equals the current position, but no block has been read that could hold it, so
    // the host is asked.
    EXPECT_EQ(r.seek(0, VW_SEEK_SET), 0);
    EXPECT_EQ(r.taken(), Calls{seekTo(0)});
    EXPECT_EQ(r.tell(), 0u);
    EXPECT_EQ(r.fetch(3), r.expected(0, 3));
    EXPECT_EQ(r.taken(), kRefill);
}

TEST(CharReader, SeekAfterEndOfInputTakesTheSlowPath)
{
    Reader r(patterned(30));
    // The 31st fetch refills and gets nothing, so the block that held offset 29 is no longer there
    // to seek in.
    r.fetch(31);
    r.taken();
    EXPECT_EQ(r.seek(29, VW_SEEK_SET), 0);
    EXPECT_EQ(r.taken(), Calls{seekTo(29)});
    EXPECT_EQ(r.fetch(2), r.expected(29, 2));
    // One refill delivers byte 29 alone, and a second one finds the end.
    EXPECT_EQ(r.taken(), (Calls{kTell, kRead, kTell, kRead}));
}

TEST(CharReader, RelativeSeekByZeroAfterEndMovesToThePlacePastTheEnd)
{
    Reader r(patterned(30));
    r.fetch(33);  // three fetches met the end: position 33
    r.taken();
    ASSERT_EQ(r.tell(), 33u);
    EXPECT_EQ(r.seek(0, VW_SEEK_CUR), 0);
    EXPECT_EQ(r.taken(), Calls{seekTo(33)});
    EXPECT_EQ(r.tell(), 33u);
    EXPECT_EQ(VwCharGet(r.chr), -1);
    EXPECT_EQ(r.taken(), kRefill);
    EXPECT_EQ(r.tell(), 34u);
}

// --- Failing host routines -------------------------------------------------

TEST(CharReader, FailedSlowSeekReportsTheTargetAndTheRefillSeeksAgain)
{
    Reader r(patterned(5000));
    r.fetch(10);
    r.taken();
    r.failNext(HostCall::Seek);
    EXPECT_EQ(r.seek(3000, VW_SEEK_SET), -1);
    // The host is still at 2048, after the first block. The refill's tell sees that this is not
    // 3000, which is why the seek is repeated there.
    EXPECT_EQ(r.taken(), Calls{seekTo(3000)});
    EXPECT_EQ(r.tell(), 3000u);
    EXPECT_EQ(r.fetch(2), r.expected(3000, 2));
    EXPECT_EQ(r.taken(), (Calls{kTell, seekTo(3000), kRead}));
}

struct EndSeekFailure {
    const char *name;
    HostCall::Kind failing;
    Calls seekCalls;
    Calls nextRefill;  // the host may have moved: the refill puts it back
};

void PrintTo(const EndSeekFailure &c, std::ostream *os) { *os << c.name; }

class FailedEndSeek : public ::testing::TestWithParam<EndSeekFailure> {};

TEST_P(FailedEndSeek, ChangesNothingTheFetchesDeliver)
{
    const EndSeekFailure &c = GetParam();
    Reader r(patterned(5000));
    // Eight bytes short of the block's end, so the 20 fetches below take 8 from the buffer and 12
    // from a refill at 2048. That shows both the buffer and the place of the next block surviving
    // the failure.
    r.fetch(2040);
    r.taken();
    r.failNext(c.failing);
    EXPECT_EQ(r.seek(-100, VW_SEEK_END), -1);
    EXPECT_EQ(r.taken(), c.seekCalls);
    EXPECT_EQ(r.tell(), 2040u);
    EXPECT_EQ(r.fetch(20), r.expected(2040, 20));
    EXPECT_EQ(r.taken(), c.nextRefill);
}

// When the host's seek fails, it still stands at 2048 and the refill needs no seek. When only the
// tell fails, the host has already gone to 4900 and must be brought back to 2048.
INSTANTIATE_TEST_SUITE_P(
    Failures, FailedEndSeek,
    ::testing::Values(EndSeekFailure{"HostSeek", HostCall::Seek, {seekEnd(-100)}, kRefill},
                      EndSeekFailure{"HostTell", HostCall::Tell, {seekEnd(-100), kTell}, {kTell, seekTo(2048), kRead}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(CharReader, FailedTellInRefillSeeksBeforeReading)
{
    Reader r(patterned(3000));
    r.failNext(HostCall::Tell);
    EXPECT_EQ(r.fetch(1), r.expected(0, 1));
    // The host does stand at 0, but with the tell failed the reader cannot know it, so it seeks
    // anyway.
    EXPECT_EQ(r.taken(), (Calls{kTell, seekTo(0), kRead}));
}

TEST(CharReader, FailedSeekInRefillReadsFromWhereTheHostStands)
{
    Reader r(patterned(3000));
    r.file.position = 5;
    r.failNext(HostCall::Seek);
    // The byte at 5 is 35 and the one at 0 is 0, so the value shows which offset was read.
    EXPECT_EQ(r.fetch(1), r.expected(5, 1));
    EXPECT_EQ(r.taken(), (Calls{kTell, seekTo(0), kRead}));
}

TEST(CharReader, FailedReadIsEndOfInputForThatFetchOnly)
{
    Reader r(patterned(3000));
    r.fetch(VW_BLOCK_SIZE);
    r.taken();
    r.failNext(HostCall::Read);
    EXPECT_EQ(VwCharGet(r.chr), -1);
    EXPECT_EQ(r.tell(), VW_BLOCK_SIZE + 1u);
    EXPECT_EQ(r.taken(), kRefill);
    // 952 bytes remain and one end of input. The position ends at 3001, not 3002: the count added
    // by the failed read is gone once a refill brings bytes.
    EXPECT_EQ(r.fetch(3000 - VW_BLOCK_SIZE + 1), r.expected(VW_BLOCK_SIZE, 3000 - VW_BLOCK_SIZE + 1));
    EXPECT_EQ(r.tell(), 3001u);
}

// A read that fails after the reader had to move the host: the fetch is
// the end once, and the next fetch reads the target's block again.
struct ReadAfterMoveCase {
    const char *name;
    bool failTell;       // the refill's tell fails too; else a seek moves the reader
    uint32_t target;     // where the failing read was to start
    Calls failingCalls;  // host calls of the fetch whose read fails
};

void PrintTo(const ReadAfterMoveCase &c, std::ostream *os) { *os << c.name; }

class FailedReadAfterMove : public ::testing::TestWithParam<ReadAfterMoveCase> {};

TEST_P(FailedReadAfterMove, IsEndOfInputOnceThenTheByteAtTheTarget)
{
    const ReadAfterMoveCase &c = GetParam();
    Reader r(patterned(kSeekFile));
    r.fetch(kReadBefore);
    if (c.failTell) {
        // Uses up the second block, 4096 - 2100 = 1996 bytes, so that the next fetch has to
        // refill.
        r.fetch(c.target - kReadBefore);
        r.file.position = 100;  // moved behind the reader's back
    } else {
        ASSERT_EQ(r.seek(c.target, VW_SEEK_SET), 0);
    }
    r.taken();
    const int reads = r.file.counts[HostCall::Read];
    const int tells = r.file.counts[HostCall::Tell];
    // Picks the failing calls by their number, so that one fetch can lose both its tell and its
    // read. Each number comes up once, which lets the later fetches succeed without resetting the
    // hook.
    r.file.failWhen = [&c, reads, tells](HostCall::Kind kind, int n) {
        return (kind == HostCall::Read && n == reads + 1) || (c.failTell && kind == HostCall::Tell && n == tells + 1);
    };
    EXPECT_EQ(VwCharGet(r.chr), -1);
    EXPECT_EQ(r.taken(), c.failingCalls);
    EXPECT_EQ(r.tell(), c.target + 1);
    // With the target 2047 a single refill serves both 2047 and 2048: a block starts where the
    // seek led, not at a multiple of VW_BLOCK_SIZE.
    EXPECT_EQ(r.fetch(2), r.expected(c.target, 2));
    EXPECT_EQ(r.taken(), kRefill);
    EXPECT_EQ(r.tell(), c.target + 2);
}

INSTANTIATE_TEST_SUITE_P(
    Moves, FailedReadAfterMove,
    ::testing::Values(ReadAfterMoveCase{"SeekPastBlock", false, 4500, kRefill},
                      ReadAfterMoveCase{"SeekBeforeBlock", false, 0, kRefill},
                      ReadAfterMoveCase{"SeekJustBeforeBlock", false, 2047, kRefill},
                      ReadAfterMoveCase{"FailedTellInRefill", true, 2 * VW_BLOCK_SIZE,
                                        {kTell, seekTo(2 * VW_BLOCK_SIZE), kRead}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(CharReader, FailedFirstReadThenTheFileFromItsStart)
{
    Reader r(patterned(10));
    r.failNext(HostCall::Read);
    EXPECT_EQ(VwCharGet(r.chr), -1);
    EXPECT_EQ(r.tell(), 1u);
    // The position was 1 after the failed fetch, yet delivery starts with byte 0; the eleventh
    // fetch is the end.
    EXPECT_EQ(r.fetch(11), r.expected(0, 11));
}

// --- Handing the host file back -------------------------------------------

struct HandBackCase {
    const char *name;
    size_t fetches;
    int64_t seekOffset;  // -1: no seek
    int16_t origin;
    uint32_t hostAt;  // where the host file is left
};

void PrintTo(const HandBackCase &c, std::ostream *os) { *os << c.name; }

class HandBack : public ::testing::TestWithParam<HandBackCase> {};

TEST_P(HandBack, LeavesTheHostFileOpenWhereTheLastHostCallLeftIt)
{
    const HandBackCase &c = GetParam();
    Reader r(patterned(5000));
    r.fetch(c.fetches);
    // -1 is taken as the mark for no seek, so a case cannot ask for a seek by -1.
    if (c.seekOffset != -1)
        r.seek(c.seekOffset, c.origin);
    r.taken();
    HostFile *host = VwCharToBlock(r.chr);
    // The reader is gone after the hand-back; the null keeps ~Reader from releasing it again.
    r.chr = nullptr;
    EXPECT_EQ(host, r.file.host());
    EXPECT_EQ(r.taken(), Calls{});
    EXPECT_EQ(r.file.position, c.hostAt);
}

// The place left is the host's, not the reader's: after 10 fetches and a seek to 100 within the
// block the host is still at 2048. A seek from the end moves the host even when its target is
// buffered: 5000 - 4990 leaves it at 10.
INSTANTIATE_TEST_SUITE_P(
    States, HandBack,
    ::testing::Values(HandBackCase{"Fresh", 0, -1, 0, 0}, HandBackCase{"AfterFirstBlock", 10, -1, 0, 2048},
                      HandBackCase{"AfterLastBlock", 4500, -1, 0, 5000},
                      HandBackCase{"AfterSeekInBlock", 10, 100, VW_SEEK_SET, 2048},
                      HandBackCase{"AfterSeekOutOfBlock", 10, 3000, VW_SEEK_SET, 3000},
                      HandBackCase{"AfterEndSeekInBlock", 10, -4990, VW_SEEK_END, 10},
                      HandBackCase{"AfterEndOfInput", 5001, -1, 0, 5000}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
