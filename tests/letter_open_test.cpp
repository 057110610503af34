// SPDX-License-Identifier: MIT
// The stream open: what it tells the host, the fields it sets, and how it
// consumes the header, complete or cut short.
#include <gtest/gtest.h>

#include <cstring>

#include "fake_host.h"
#include "pclproc.h"

namespace {

// Any value the open never writes would do, but 0 would not: a field that is cleared would then
// look the same as one left alone.
constexpr unsigned char kJunk = 0xa5;

// A stream whose record and FileInfo are filled with junk before the open,
// so that every field the open leaves alone shows.
struct JunkStream {
    // The order matters. The junk goes in before VwLocalUp and attach so that what they set
    // survives it, and `before` is copied after them so that only the open can make a difference.
    explicit JunkStream(std::string bytes) : file(std::move(bytes))
    {
        proc = VwAllocProc();
        std::memset(proc, kJunk, sizeof *proc);
        VwLocalUp(file.host(), &chr, proc);
        rec.attach(proc);
        std::memset(&info, kJunk, sizeof info);
        std::memcpy(&before, proc, sizeof before);
        result = VwStreamOpen(chr, 0x11111111, 0x22222222, &info, proc);
    }
    ~JunkStream()
    {
        HostFile *host = nullptr;
        VwLocalDown(chr, &host, proc);
        VwFreeProc(proc);
    }

    fake::MemoryFile file;
    fake::Recorder rec;
    PclProc *proc = nullptr;
    PclProc before;
    CharFile *chr = nullptr;
    FileInfo info;
    int32_t result = 0;
};

void expectOpenedFields(const JunkStream &s)
{
    EXPECT_EQ(s.info.typeCode, 120);
    EXPECT_EQ(s.info.count, 1);
    EXPECT_STREQ(s.info.formatName, "PC File 5.0 - Letter");
    // The name has 20 characters, so its NUL is at index 20 and index 21 is the first byte left
    // alone. Where char is signed, 0xa5 would compare as -91 without the cast.
    EXPECT_EQ(static_cast<unsigned char>(s.info.formatName[21]), kJunk) << "only the name and its NUL are written";
    EXPECT_EQ(s.proc->saveData, 0u);
    EXPECT_EQ(s.proc->commandTag, 7);
    EXPECT_EQ(s.proc->charFile, s.chr);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(s.proc->commandNames[i], VwPclInit[i]) << "cell " << i;
    EXPECT_EQ(std::memcmp(s.proc->outputRoutines, s.before.outputRoutines, sizeof s.before.outputRoutines), 0);
    EXPECT_EQ(s.proc->user1, s.before.user1);
    EXPECT_EQ(s.proc->user2, s.before.user2);
    EXPECT_TRUE(s.rec.calls.empty()) << "the open calls no output routine";
}

struct HeaderCase {
    const char *name;
    std::string bytes;
    int32_t result;
    uint32_t headerNumber;
    uint32_t position;  // where the reader stands after the open
};

void PrintTo(const HeaderCase &c, std::ostream *os) { *os << c.name; }

class HeaderTable : public testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderTable, Open)
{
    const HeaderCase &c = GetParam();
    JunkStream s(c.bytes);
    EXPECT_EQ(s.result, c.result);
    EXPECT_EQ(s.proc->headerNumber, c.headerNumber);
    EXPECT_EQ(VwCharTell(s.chr), c.position);
    expectOpenedFields(s);
}

// 4201 bytes, more than two blocks of 2048, so the search for ';' has to refill. A reader that
// sign-extended the 0xff bytes would take them for the end of input, -1.
const std::string kLongPrefix = std::string(2100, 'z') + "\n" + std::string(2100, '\xff');

// Each byte between the first ';' and the next ',' goes in as number * 10 + (byte - '0'), modulo
// 2^32, digit or not. "12 " gives 120 + (32 - 48) = 104; "1 2" gives 10 - 16 = -6, then -60 + 2 =
// -58, which is 4294967238. An open that runs out of input returns -1, keeps the number reached so
// far and stands one past the length: 4 for the three bytes of ";12".
INSTANTIATE_TEST_SUITE_P(
    Headers, HeaderTable,
    testing::Values(
        HeaderCase{"Example", "X;5,Y\r\nbody", 0, 5, 7},
        HeaderCase{"EmptyField", ";,\n", 0, 0, 3},
        HeaderCase{"LeadingZeros", ";007,\n", 0, 7, 6},
        HeaderCase{"TrailingSpace", ";12 ,\n", 0, 104, 6},
        HeaderCase{"InnerSpace", ";1 2,\n", 0, 4294967238u, 6},
        HeaderCase{"Minus", ";-,\n", 0, 4294967293u, 4},
        HeaderCase{"Letter", ";A,\n", 0, 17, 4},
        HeaderCase{"LineFeedInField", ";1\n2,\nab", 0, 4294967018u, 6},
        HeaderCase{"TwoToThe32", ";4294967296,\n", 0, 0, 13},
        HeaderCase{"AllBitsSet", ";4294967295,\n", 0, 4294967295u, 13},
        // The first ';' counts: the second is part of the field.
        HeaderCase{"BytesBeforeFirstSemicolon", "a\nb\r\nc;d;3,\n", 0, 5313, 12},
        HeaderCase{"LongPrefixAcrossBlocks", kLongPrefix + ";42,\n", 0, 42, 4201 + 5},
        HeaderCase{"RestOfLineSkipped", ";5,a;,9\r\x01\xff\nQ", 0, 5, 11},
        HeaderCase{"EmptyFile", "", -1, 0, 1},
        HeaderCase{"NoSemicolon", "abc\n12,\n", -1, 0, 9},
        HeaderCase{"NoComma", ";12", -1, 12, 4},
        HeaderCase{"NoCommaLineFeeds", ";1\n", -1, 4294967268u, 4},
        HeaderCase{"NoLineFeedAfterComma", ";12,ab\r", -1, 12, 8},
        HeaderCase{"EndsAtComma", ";12,", -1, 12, 5}),
    [](const testing::TestParamInfo<HeaderCase> &info) { return std::string(info.param.name); });

TEST(LetterOpen, FirstByteReadIsTheOneAfterTheHeaderLineFeed)
{
    fake::Stream s("X;5,Y\r\nQ");
    s.read();
    // The first three calls are the settings, so index 3 is the first call for the body; 81 is
    // 'Q'.
    ASSERT_GE(s.rec.calls.size(), 4u);
    EXPECT_EQ(fake::str(s.rec.calls[3]), "1 81");
}

TEST(LetterOpen, FailingHostReadEndsTheHeader)
{
    fake::MemoryFile file(";5,\nab");
    // The outcome is that of an empty file: -1 and number 0, with the fixed fields still set.
    file.failFrom(fake::HostCall::Read, 1);
    PclProc *proc = VwAllocProc();
    CharFile *chr = nullptr;
    VwLocalUp(file.host(), &chr, proc);
    FileInfo info;
    EXPECT_EQ(VwStreamOpen(chr, 0, 0, &info, proc), -1);
    EXPECT_EQ(proc->headerNumber, 0u);
    EXPECT_EQ(proc->commandTag, 7);
    EXPECT_STREQ(info.formatName, "PC File 5.0 - Letter");
    HostFile *host = nullptr;
    VwLocalDown(chr, &host, proc);
    VwFreeProc(proc);
}

// A second open scans on from where the first stopped and sets every field
// afresh: the number starts from 0 again and saveData is cleared.
TEST(LetterOpen, SecondOpenScansOnAndResetsFields)
{
    fake::Stream s("a;12,\nb;3,\nbody");
    ASSERT_EQ(s.proc->headerNumber, 12u);
    const uint32_t saved = 0xdeadbeef;
    VwSetData(&saved, s.proc);
    s.proc->commandTag = 9;
    EXPECT_EQ(VwStreamOpen(s.chr, 0, 0, &s.info, s.proc), 0);
    // Carrying the old number over would give 12 * 10 + 3 = 123.
    EXPECT_EQ(s.proc->headerNumber, 3u);
    EXPECT_EQ(s.proc->saveData, 0u);
    EXPECT_EQ(s.proc->commandTag, 7);
    EXPECT_EQ(s.tell(), 11u);
}

TEST(LetterOpen, CommandTableCells)
{
    // Three characters and a NUL for each command, compared as bytes, so their order in memory
    // counts whatever the machine's byte order.
    const char expected[16] = {'.', 'G', 'R', 0, '.', 'E', 'G', 0, '.', 'F', 'O', 0, '.', 'F', 'F', 0};
    static_assert(sizeof VwPclInit == sizeof expected);
    EXPECT_EQ(std::memcmp(VwPclInit, expected, sizeof expected), 0);
}

}  // namespace
