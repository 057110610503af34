// SPDX-License-Identifier: MIT
// The entry table, the per-stream record and its lifecycle entry points.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "charfile.h"
#include "fake_host.h"
#include "pclproc.h"

namespace {

// Fields are compared with SODummy by address, so the tests need the placeholder in the same
// pointer type that the record stores.
SoRoutine dummy() { return reinterpret_cast<SoRoutine>(SODummy); }

// A distinct output routine per number: it answers its own number.
template <int N> int32_t answerNumber(uint32_t, uint32_t, uint32_t, uint32_t) { return N; }

// The index pack runs from 0 to 64 while routine numbers run from 1 to 65, hence the + 1: index 0
// gives answerNumber<1>, index 64 gives answerNumber<65>. Each instantiation returns a different
// value, so a call shows which routine a field really holds.
template <size_t... I> std::array<SoRoutine, sizeof...(I)> makeMarkers(std::index_sequence<I...>)
{
    return {reinterpret_cast<SoRoutine>(answerNumber<static_cast<int>(I) + 1>)...};
}

// markers[n - 1] is the routine that answers n.
const std::array<SoRoutine, SO_ROUTINE_COUNT> markers = makeMarkers(std::make_index_sequence<SO_ROUTINE_COUNT>{});

// The answer of the routine in `field`, called as a host calls it; nullopt
// when the field holds the placeholder, which a caller skips.
std::optional<int32_t> callField(const PclProc *proc, int field)
{
    return fake::callRoutine(proc->outputRoutines[field], 0, 0, proc->user1, proc->user2);
}

// The record layout written out by hand: fields hold numbers 1..13, 15, 16,
// 14, 17..65.
std::array<int, SO_ROUTINE_COUNT> numberInField()
{
    std::array<int, SO_ROUTINE_COUNT> order{};
    for (int f = 0; f < SO_ROUTINE_COUNT; ++f)
        order[f] = f + 1;
    // Indexes are zero-based: number 14 sits in field 15, while 15 and 16 each move one field
    // forward, to 13 and 14. All other numbers n stay in field n - 1.
    order[13] = 15;
    order[14] = 16;
    order[15] = 14;
    return order;
}

// A record fresh from VwAllocProc and a reader from VwLocalUp.
class Record : public ::testing::Test {
protected:
    // The fill has to come before VwLocalUp, which puts the placeholder into the routine fields; a
    // later fill would overwrite it. Fields that VwLocalUp leaves alone, charFile among them, keep
    // the 0x5A pattern until a test sets them, so a test must not follow them before that.
    void SetUp() override
    {
        proc = VwAllocProc();
        ASSERT_NE(proc, nullptr);
        // Known contents, so comparisons of the whole record are defined.
        std::memset(static_cast<void *>(proc), 0x5A, sizeof(PclProc));
        VwLocalUp(file.host(), &chr, proc);
        ASSERT_NE(chr, nullptr);
    }
    void TearDown() override
    {
        HostFile *host = nullptr;
        // A test that takes the reader down itself sets chr to null, which keeps it from being
        // released twice here. VwLocalDown is handed the record, so the record is freed after it.
        // googletest also runs this when an assertion in SetUp failed, and then either pointer may
        // be null.
        if (chr != nullptr)
            VwLocalDown(chr, &host, proc);
        VwFreeProc(proc);
    }
    std::vector<SoRoutine> fields() const
    {
        return {std::begin(proc->outputRoutines), std::end(proc->outputRoutines)};
    }
    // Routine n is markers[n - 1], whatever field it lands in; VwSetSoRtn does the mapping from
    // number to field.
    void registerAll()
    {
        for (int n = 1; n <= SO_ROUTINE_COUNT; ++n)
            VwSetSoRtn(static_cast<int16_t>(n), markers[n - 1], proc);
    }

    fake::MemoryFile file{"X;2,\nbody\n"};
    PclProc *proc = nullptr;
    CharFile *chr = nullptr;
};

// --- VwGetRtns -----------------------------------------------------------

constexpr size_t kArraySlots = 40;
// Not null on purpose: the table has slots that are written as null, and these must differ from
// slots that were never written.
const VwRoutine kUntouched = reinterpret_cast<VwRoutine>(static_cast<uintptr_t>(0x5A5A5A5A));

// Slots 15 and 16 are expected to be written as null, not skipped. The slot for VwDoSpecial is
// left out because it depends on the count.
std::array<VwRoutine, 18> expectedSlots()
{
    return {reinterpret_cast<VwRoutine>(VwStreamOpen),    reinterpret_cast<VwRoutine>(VwStreamSection),
            reinterpret_cast<VwRoutine>(VwStreamRead),    reinterpret_cast<VwRoutine>(VwStreamTell),
            reinterpret_cast<VwRoutine>(VwStreamSeek),    reinterpret_cast<VwRoutine>(VwGetInfo),
            reinterpret_cast<VwRoutine>(VwGetData),       reinterpret_cast<VwRoutine>(VwSetData),
            reinterpret_cast<VwRoutine>(VwLocalUp),       reinterpret_cast<VwRoutine>(VwLocalDown),
            reinterpret_cast<VwRoutine>(VwAllocProc),     reinterpret_cast<VwRoutine>(VwFreeProc),
            reinterpret_cast<VwRoutine>(VwSetUser),       reinterpret_cast<VwRoutine>(VwSetSoRtn),
            reinterpret_cast<VwRoutine>(VwStreamClose),   nullptr,
            nullptr,                                      reinterpret_cast<VwRoutine>(VwStreamReadRecord)};
}

class GetRtnsCount : public ::testing::TestWithParam<uint16_t> {};

// The count does not limit the first 18 slots: they are written even for a count of 0, so a caller
// must provide room for them whatever it passes. The array is longer than the table so that a
// write past its end lands in a slot that is checked.
TEST_P(GetRtnsCount, WritesSlotsZeroToSeventeenAndEighteenOnlyWithRoom)
{
    const uint16_t count = GetParam();
    std::array<VwRoutine, kArraySlots> slots;
    slots.fill(kUntouched);
    VwGetRtns(slots.data(), count);

    const auto expected = expectedSlots();
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(slots[i], expected[i]) << "slot " << i;
    // With a count of 18 this slot keeps the sentinel; from 19 on it holds VwDoSpecial.
    EXPECT_EQ(slots[VW_SLOT_DO_SPECIAL], count >= 19 ? reinterpret_cast<VwRoutine>(VwDoSpecial) : kUntouched);
    for (size_t i = VW_SLOT_COUNT; i < kArraySlots; ++i)
        EXPECT_EQ(slots[i], kUntouched) << "slot " << i;
}

// 18 and 19 lie on either side of the threshold, and 65535 is the largest count the type holds:
// even that must not write beyond VW_SLOT_COUNT.
INSTANTIATE_TEST_SUITE_P(Counts, GetRtnsCount, ::testing::Values<uint16_t>(0, 1, 17, 18, 19, 20, 65535));

TEST(GetRtns, HandsOutWorkingEntryPoints)
{
    std::array<VwRoutine, VW_SLOT_COUNT> slots{};
    VwGetRtns(slots.data(), VW_SLOT_COUNT);
    // The table stores one generic pointer type, so each slot has to be cast back to its routine's
    // own signature before the call; a call through another type is undefined behaviour.
    auto alloc = reinterpret_cast<VwAllocProcFn>(slots[VW_SLOT_ALLOC_PROC]);
    auto setUser = reinterpret_cast<VwSetUserFn>(slots[VW_SLOT_SET_USER]);
    auto getInfo = reinterpret_cast<VwGetInfoFn>(slots[VW_SLOT_GET_INFO]);
    auto release = reinterpret_cast<VwFreeProcFn>(slots[VW_SLOT_FREE_PROC]);

    PclProc *proc = alloc();
    ASSERT_NE(proc, nullptr);
    setUser(11, 22, proc);
    EXPECT_EQ(proc->user1, 11u);
    EXPECT_EQ(proc->user2, 22u);
    uint16_t size = 0;
    EXPECT_EQ(getInfo(&size, 1, 0), 1);
    EXPECT_EQ(size, 4);
    release(proc);
}

// --- VwAllocProc / VwFreeProc --------------------------------------------

TEST(AllocProc, GivesDistinctRecordsAndFreeAcceptsNull)
{
    PclProc *a = VwAllocProc();
    PclProc *b = VwAllocProc();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Both records are still allocated here, so equal addresses would mean shared state and not
    // reused memory.
    EXPECT_NE(a, b);
    VwFreeProc(nullptr);
    VwFreeProc(a);
    VwFreeProc(b);
}

TEST_F(Record, FreeProcLeavesTheReaderAlive)
{
    // The record only refers to the reader and does not own it: with the link set, VwFreeProc must
    // still leave the reader usable.
    proc->charFile = chr;
    VwFreeProc(proc);
    // TearDown passes a record to VwLocalDown and then frees it, so the freed one is replaced.
    proc = VwAllocProc();
    EXPECT_EQ(VwCharGet(chr), 'X');
    EXPECT_EQ(VwCharTell(chr), 1u);
}

// --- VwLocalUp / VwLocalDown ---------------------------------------------

TEST_F(Record, LocalUpResetsEveryRoutineAndNothingElse)
{
    // SetUp has already left the placeholder in every field; without real routines in them first,
    // a VwLocalUp that reset nothing would pass.
    registerAll();
    proc->saveData = 0x01020304;
    proc->headerNumber = 77;
    proc->charFile = nullptr;
    proc->commandTag = 9;
    VwSetUser(5, 6, proc);

    CharFile *second = nullptr;
    fake::MemoryFile other("abc");
    // The host file stands at offset 2, yet the first byte read below must be 'a' and not 'c': the
    // reader starts at offset 0, wherever the file was left.
    other.position = 2;
    VwLocalUp(other.host(), &second, proc);
    ASSERT_NE(second, nullptr);

    EXPECT_EQ(fields(), std::vector<SoRoutine>(SO_ROUTINE_COUNT, dummy()));
    for (int f = 0; f < SO_ROUTINE_COUNT; ++f)
        EXPECT_EQ(callField(proc, f), std::nullopt) << "field " << f << " not told apart from the placeholder";
    EXPECT_EQ(proc->saveData, 0x01020304u);
    EXPECT_EQ(proc->headerNumber, 77u);
    EXPECT_EQ(proc->charFile, nullptr);
    EXPECT_EQ(proc->commandTag, 9);
    EXPECT_EQ(proc->user1, 5u);
    EXPECT_EQ(proc->user2, 6u);
    // A fresh reader at the start of the file; no host call yet.
    EXPECT_TRUE(other.calls.empty());
    EXPECT_EQ(VwCharTell(second), 0u);
    EXPECT_EQ(VwCharGet(second), 'a');

    HostFile *back = nullptr;
    // TearDown releases only chr, so this second reader has to be taken down here.
    VwLocalDown(second, &back, proc);
    EXPECT_EQ(back, other.host());
}

TEST_F(Record, LocalDownHandsBackTheHostFileAndLeavesTheRecord)
{
    registerAll();
    const std::vector<SoRoutine> before = fields();
    EXPECT_EQ(VwCharGet(chr), 'X');
    // The count is taken after a read, so the reader has already been used. VwLocalDown must add
    // no host call: it returns the file through its second argument and leaves closing it to the
    // caller.
    const size_t callsBefore = file.calls.size();

    HostFile *back = nullptr;
    VwLocalDown(chr, &back, proc);
    chr = nullptr;
    EXPECT_EQ(back, file.host());
    EXPECT_EQ(file.calls.size(), callsBefore);
    EXPECT_EQ(fields(), before);
}

// --- VwSetSoRtn ----------------------------------------------------------

TEST_F(Record, EveryNumberReachesItsOwnRoutineThroughItsField)
{
    registerAll();
    const auto order = numberInField();
    for (int f = 0; f < SO_ROUTINE_COUNT; ++f) {
        // The record and soField are checked separately against the handwritten layout. For field
        // 13, the routine called must answer 15 and soField(15) must be 13.
        EXPECT_EQ(callField(proc, f), order[f]) << "field " << f;
        EXPECT_EQ(soField(order[f]), f) << "number " << order[f];
    }
}

TEST_F(Record, FourteenFifteenSixteenEachReachTheirOwnRoutine)
{
    VwSetSoRtn(14, markers[13], proc);
    VwSetSoRtn(15, markers[14], proc);
    VwSetSoRtn(16, markers[15], proc);
    for (int n : {14, 15, 16})
        EXPECT_EQ(callField(proc, soField(n)), n);
    // The raw indexes are checked as well, without soField: if soField and VwSetSoRtn shared a
    // wrong mapping, the calls above would still agree with each other.
    EXPECT_EQ(proc->outputRoutines[15], markers[13]);
    EXPECT_EQ(proc->outputRoutines[13], markers[14]);
    EXPECT_EQ(proc->outputRoutines[14], markers[15]);
}

// Record already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class SetSoRtnOutOfRange : public Record, public ::testing::WithParamInterface<int16_t> {};

TEST_P(SetSoRtnOutOfRange, ChangesNothingInTheRecord)
{
    registerAll();
    std::vector<uint8_t> before(sizeof(PclProc));
    std::memcpy(before.data(), proc, sizeof(PclProc));
    VwSetSoRtn(GetParam(), markers[1], proc);
    // Null is tried as well because it takes the clearing path, which must reject a bad number
    // just as registration does.
    VwSetSoRtn(GetParam(), nullptr, proc);
    EXPECT_EQ(std::memcmp(before.data(), proc, sizeof(PclProc)), 0);
}

// 0 and 66 are the nearest numbers outside 1 to 65; the negative ones would index before the array
// if only the upper end were checked.
INSTANTIATE_TEST_SUITE_P(Numbers, SetSoRtnOutOfRange, ::testing::Values<int16_t>(0, 66, -1, INT16_MIN, INT16_MAX));

TEST_F(Record, NullRoutinePutsTheDummyBackInThatFieldOnly)
{
    for (int n : {1, 13, 14, 65}) {
        // Registering everything again on each pass restores the field cleared by the previous
        // one, so exactly one placeholder is expected each time.
        registerAll();
        VwSetSoRtn(static_cast<int16_t>(n), nullptr, proc);
        for (int m = 1; m <= SO_ROUTINE_COUNT; ++m)
            EXPECT_EQ(proc->outputRoutines[soField(m)], m == n ? dummy() : markers[m - 1])
                << "cleared " << n << ", field of " << m;
        EXPECT_EQ(callField(proc, soField(n)), std::nullopt) << "cleared " << n;
    }
}

TEST_F(Record, LaterRegistrationReplacesEarlier)
{
    VwSetSoRtn(13, markers[0], proc);
    VwSetSoRtn(13, markers[1], proc);
    EXPECT_EQ(callField(proc, soField(13)), 2);
}

// --- VwSetUser, VwGetData, VwSetData -------------------------------------

TEST_F(Record, SetUserTwiceKeepsTheLastPair)
{
    VwSetUser(1, 2, proc);
    // Both values have the top bit set, so a store that narrowed them or changed their sign would
    // show.
    VwSetUser(0xFFFFFFFF, 0x80000000, proc);
    EXPECT_EQ(proc->user1, 0xFFFFFFFFu);
    EXPECT_EQ(proc->user2, 0x80000000u);
}

TEST_F(Record, SaveDataRoundTripsExactlyFourBytes)
{
    proc->headerNumber = 0x11223344;
    // Four bytes of data and a tail of 0x99 that must not be taken in. The 0xCC fill of the output
    // likewise shows that VwGetData writes four bytes and no more. Comparing bytes instead of an
    // integer keeps the test independent of byte order.
    const uint8_t in[8] = {0xDE, 0xAD, 0xBE, 0xEF, 0x99, 0x99, 0x99, 0x99};
    VwSetData(in, proc);
    EXPECT_EQ(proc->headerNumber, 0x11223344u);

    uint8_t out[8];
    std::memset(out, 0xCC, sizeof out);
    VwGetData(out, proc);
    const uint8_t expected[8] = {0xDE, 0xAD, 0xBE, 0xEF, 0xCC, 0xCC, 0xCC, 0xCC};
    EXPECT_EQ(std::memcmp(out, expected, sizeof out), 0);
}

TEST_F(Record, StreamOpenZeroesTheSaveData)
{
    const uint8_t in[4] = {1, 2, 3, 4};
    VwSetData(in, proc);
    FileInfo info{};
    ASSERT_EQ(VwStreamOpen(chr, 0, 0, &info, proc), 0);
    // Filled with nonzero bytes so that zeros can only come from VwGetData, not from an untouched
    // buffer.
    uint8_t out[4] = {9, 9, 9, 9};
    VwGetData(out, proc);
    const uint8_t zero[4] = {};
    EXPECT_EQ(std::memcmp(out, zero, sizeof out), 0);
}

// --- SUAlloc -------------------------------------------------------------

TEST(SUAlloc, EveryByteIsZeroEvenInReusedMemory)
{
    for (uint32_t size : {1u, 24u, 100u, 1000u, 5000u, 300000u}) {
        // Dirty a block of the same size first so the allocator is likely
        // to hand the same memory back.
        void *dirty = std::malloc(size);
        ASSERT_NE(dirty, nullptr);
        std::memset(dirty, 0xA5, size);
        std::free(dirty);

        auto *block = static_cast<uint8_t *>(SUAlloc(size, -1));
        ASSERT_NE(block, nullptr) << size;
        std::vector<uint8_t> got(block, block + size);
        EXPECT_EQ(got, std::vector<uint8_t>(size, 0)) << size;
        // The caller owns the block and releases it with std::free, so SUAlloc has to take its
        // memory from the malloc family.
        std::free(block);
    }
}

// --- Entry points that do nothing ------------------------------------------

TEST_F(Record, DoNothingEntryPointsLeaveStreamAndHostAlone)
{
    registerAll();
    VwSetUser(3, 4, proc);
    proc->charFile = chr;
    // One byte is read first so that the reader stands at position 1; a rewind or a skipped byte
    // would then show in the last two checks, which expect position 1 and then ';'.
    EXPECT_EQ(VwCharGet(chr), 'X');

    std::vector<uint8_t> record(sizeof(PclProc));
    std::memcpy(record.data(), proc, sizeof(PclProc));
    const size_t calls = file.calls.size();

    for (int32_t v : {0, 1, -1, INT32_MIN, INT32_MAX}) {
        VwStreamClose(v, v);
        VwStreamReadRecord(v, v, v);
        VwDoSpecial(v, v, v, v, v, v);
        VwGetSectionData(v, v);
        VwSetSectionData(v, v);
    }

    EXPECT_EQ(std::memcmp(record.data(), proc, sizeof(PclProc)), 0);
    // Checked before the final VwCharGet, since that read may itself call the host.
    EXPECT_EQ(file.calls.size(), calls);
    EXPECT_EQ(VwCharTell(chr), 1u);
    EXPECT_EQ(VwCharGet(chr), ';');
}

}  // namespace
