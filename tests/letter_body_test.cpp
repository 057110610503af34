// SPDX-License-Identifier: MIT
// The body reader: the example letter call for call, tables of line edge
// cases, break answers, the column counter and where the reader stops.
#include <gtest/gtest.h>

#include "fake_host.h"
#include "pclproc.h"

namespace {

using fake::brk;
using fake::join;
using fake::Lines;
using fake::plain;
using fake::settings;
using fake::tagged;

const std::string kExample = "X;5,Y\r\nHi\r\n .FO x\r\nok";
const Lines kSpace = plain(" ");
// What every read sends once the input has ended on a fresh line.
const Lines kEmptyEnd = join({kSpace, brk(2), brk(2)});

TEST(LetterBody, WorkedExampleCallForCall)
{
    fake::Stream s(kExample);
    ASSERT_EQ(s.openResult, 0);
    EXPECT_EQ(s.read(), 0);
    EXPECT_EQ(s.rec.lines(), (std::vector<std::string>{
                                 "6 1", "5 14", "11 0 720", "1 72", "1 105", "1 32", "13 1 0", "1 32", "2 46 7",
                                 "2 70 7", "2 79 7", "2 32 7", "2 120 7", "1 32", "13 1 0", "1 111", "1 107", "1 32",
                                 "13 2 0", "13 2 0"}));
    EXPECT_TRUE(s.rec.userValuesIntact());
}

TEST(LetterBody, WorkedExampleStoppedAfterLineOneAndResumed)
{
    const Lines whole = fake::readAll(kExample);
    fake::Stream s(kExample);
    int breaks = 0;
    // Only the first break is answered 1, so the second read runs to the end of input.
    s.rec.onBreak = [&](uint32_t) { return ++breaks == 1 ? 1 : 0; };

    EXPECT_EQ(s.read(), 0);
    // Three setting calls, two letters, the closing space and the break make seven.
    EXPECT_EQ(s.rec.lines(), Lines(whole.begin(), whole.begin() + 7));
    EXPECT_EQ(s.tell(), 11u) << "the reader stands at the first byte of line 2";

    s.rec.calls.clear();
    EXPECT_EQ(s.read(), 0);
    // A resumed read sends the setting calls again and then goes on with the eighth call of the
    // whole run, so nothing is lost or repeated between the two reads.
    EXPECT_EQ(s.rec.lines(), join({settings(5), Lines(whole.begin() + 7, whole.end())}));
    EXPECT_TRUE(s.rec.userValuesIntact());
}

struct BodyCase {
    const char *name;
    std::string body;  // follows the header "x;5,\n"
    Lines expected;    // everything after the setting calls
};

// Prints the case name alone, which keeps raw control bytes of the body out of the test output.
void PrintTo(const BodyCase &c, std::ostream *os) { *os << c.name; }

class BodyTable : public testing::TestWithParam<BodyCase> {};

// The fixed header gives the same three setting calls for each case, so the tables list only what
// the body causes.
TEST_P(BodyTable, SendsExactlyTheseCalls)
{
    fake::Stream s("x;5,\n" + GetParam().body);
    ASSERT_EQ(s.openResult, 0);
    EXPECT_EQ(s.read(), 0);
    EXPECT_EQ(s.rec.lines(), join({settings(5), GetParam().expected}));
    EXPECT_TRUE(s.rec.userValuesIntact());
}

// A line closes with a space and break 1. At the end of input, fewer than three columns give break
// 2 instead, so "ab" ends with 2 and "abc" with 1, and one more break 2 follows. Bytes below 0x20
// are dropped and count no column. A known command matches only while no plain text but spaces or
// another command came before it; from there to the line's end all goes out tagged.
// ControlBytesDropped gives its length because its body starts with a NUL.
INSTANTIATE_TEST_SUITE_P(
    Lines, BodyTable,
    testing::Values(
        BodyCase{"EmptyBody", "", kEmptyEnd},
        BodyCase{"LastByteLineFeed", "ab\n", join({plain("ab "), brk(1), kEmptyEnd})},
        BodyCase{"LastLineOnlyControlByte", "ab\n\x1a", join({plain("ab "), brk(1), kEmptyEnd})},
        BodyCase{"LastLineThreeColumnsNoLineFeed", "abc", join({plain("abc "), brk(1), brk(2)})},
        BodyCase{"LastLineTwoColumnsNoLineFeed", "ab", join({plain("ab "), brk(2), brk(2)})},
        BodyCase{"ColumnRestartsAfterLineFeed", "abcd\nab", join({plain("abcd "), brk(1), plain("ab "), brk(2), brk(2)})},
        BodyCase{"SpacesCountAsColumns", "   ", join({plain("    "), brk(1), brk(2)})},
        BodyCase{"ControlBytesAreNotColumns", "ab\x01\t\r", join({plain("ab "), brk(2), brk(2)})},
        BodyCase{"CarriageReturnLineFeed", "ab\r\ncd\r\n",
                 join({plain("ab "), brk(1), plain("cd "), brk(1), kEmptyEnd})},
        BodyCase{"ControlBytesDropped", std::string("\0\x01\x1b\x1a" "a\x1f\x7f\n", 8),
                 join({plain("a\x7f "), brk(1), kEmptyEnd})},
        BodyCase{"HighBytes", "\x80\xa0\xfe\xff\n", join({plain("\x80\xa0\xfe\xff "), brk(1), kEmptyEnd})},
        BodyCase{"ByteFFDoesNotEndInput", "\xff\xffz\n", join({plain("\xff\xffz "), brk(1), kEmptyEnd})},
        BodyCase{"DotCommandLine", ".GRAB\n", join({tagged(".GRAB"), kSpace, brk(1), kEmptyEnd})},
        BodyCase{"EachCommandName", ".EG\n.FO\n.FF\n",
                 join({tagged(".EG"), kSpace, brk(1), tagged(".FO"), kSpace, brk(1), tagged(".FF"), kSpace, brk(1),
                       kEmptyEnd})},
        BodyCase{"LowerCaseDoesNotMatch", ".gr\n", join({plain(".gr "), brk(1), kEmptyEnd})},
        BodyCase{"MixedCaseDoesNotMatch", ".Gr x\n", join({plain(".Gr x "), brk(1), kEmptyEnd})},
        BodyCase{"AfterSpaces", "  .GR x\n", join({plain("  "), tagged(".GR x"), kSpace, brk(1), kEmptyEnd})},
        BodyCase{"AfterTab", "\t.EG\n", join({tagged(".EG"), kSpace, brk(1), kEmptyEnd})},
        BodyCase{"AfterText", "A.GR\n", join({plain("A.GR "), brk(1), kEmptyEnd})},
        BodyCase{"AfterTextAndSpace", "a .GR\n", join({plain("a .GR "), brk(1), kEmptyEnd})},
        BodyCase{"SecondCommandMatches", ".XY.GR z\n", join({plain(".XY"), tagged(".GR z"), kSpace, brk(1), kEmptyEnd})},
        BodyCase{"TwoCommandsOnALine", ".GR.FF\n", join({tagged(".GR.FF"), kSpace, brk(1), kEmptyEnd})},
        BodyCase{"CommandAfterMatchStaysTagged", ".FO .XY\n", join({tagged(".FO .XY"), kSpace, brk(1), kEmptyEnd})},
        BodyCase{"FlagEndsWithTheLine", ".GR\nab\n",
                 join({tagged(".GR"), kSpace, brk(1), plain("ab "), brk(1), kEmptyEnd})},
        BodyCase{"DotBeforeCarriageReturn", ".\r\nab\n", join({plain(". "), brk(1), plain("ab "), brk(1), kEmptyEnd})},
        // The carriage return ends the command, so the next '.' starts one.
        BodyCase{"CarriageReturnEndsCommand", ".\r.GR\n", join({plain("."), tagged(".GR"), kSpace, brk(1), kEmptyEnd})},
        // The line feed and the next byte are the command's own bytes.
        BodyCase{"DotBeforeBareLineFeed", ".\nab\n", join({plain(".ab "), brk(1), kEmptyEnd})},
        BodyCase{"DotBareLineFeedThenControl", ".\n\x01" "ab\n", join({plain(".ab "), brk(1), kEmptyEnd})},
        BodyCase{"ControlByteInsideCommand", ".G\x01x\n", join({plain(".Gx "), brk(1), kEmptyEnd})},
        BodyCase{"DotAtEndOfInput", ".", join({plain(". "), brk(1), brk(2)})},
        BodyCase{"DotAndOneByteAtEndOfInput", ".a", join({plain(".a "), brk(1), brk(2)})},
        BodyCase{"DotAndControlAtEndOfInput", ".\x01", join({plain(". "), brk(1), brk(2)})},
        BodyCase{"CommandAtEndOfInputGetsNoSpace", ".GR", join({tagged(".GR"), brk(1), brk(2)})},
        BodyCase{"DotLineAtEndOfInput", "ab\n.FF x", join({plain("ab "), brk(1), tagged(".FF x"), brk(1), brk(2)})}),
    [](const testing::TestParamInfo<BodyCase> &info) { return std::string(info.param.name); });

// The example letter's variants of its last line.
TEST(LetterBody, LastLineVariantsOfTheExample)
{
    const Lines head = fake::readAll("X;5,Y\r\nHi\r\n");
    const Lines upToLine3(head.begin(), head.end() - 3);
    // Four columns give break 1 even without a line feed. The command in the next check also
    // reaches three columns, but gets no closing space.
    EXPECT_EQ(fake::readAll("X;5,Y\r\nHi\r\nokay"), join({upToLine3, plain("okay "), brk(1), brk(2)}));
    EXPECT_EQ(fake::readAll("X;5,Y\r\nHi\r\n.GR"), join({upToLine3, tagged(".GR"), brk(1), brk(2)}));
}

struct HeaderNumberCase {
    const char *header;
    uint32_t product;  // the second argument of routine 11
};

class HeaderNumberTable : public testing::TestWithParam<HeaderNumberCase> {};

TEST_P(HeaderNumberTable, ThirdSettingCallCarriesProduct)
{
    fake::Stream s(std::string(GetParam().header) + "a\n");
    s.read();
    ASSERT_GE(s.rec.calls.size(), 3u);
    // Settings are sent in a fixed order, and the third is routine 11 with the header number times
    // 144.
    EXPECT_EQ(fake::str(s.rec.calls[2]), "11 0 " + std::to_string(GetParam().product));
}

// The product is kept in 32 bits: 4294967295 x 144 wraps to 2^32 - 144 = 4294967152. A header
// without digits counts as number 0.
INSTANTIATE_TEST_SUITE_P(Products, HeaderNumberTable,
                         testing::Values(HeaderNumberCase{";0,\n", 0}, HeaderNumberCase{";,\n", 0},
                                         HeaderNumberCase{";1,\n", 144},
                                         // 29826162 x 144 = 2^32 + 32
                                         HeaderNumberCase{";29826162,\n", 32},
                                         HeaderNumberCase{";4294967295,\n", 4294967152u}));

struct AnswerCase {
    int32_t answer;
    bool stops;  // only the low 16 bits count
};

class BreakAnswerTable : public testing::TestWithParam<AnswerCase> {};

TEST_P(BreakAnswerTable, FirstBreakAnswer)
{
    fake::Stream s("x;5,\nab\ncd\n");
    int breaks = 0;
    // Later breaks are answered 0, so what follows depends on the first answer alone.
    s.rec.onBreak = [&](uint32_t) { return ++breaks == 1 ? GetParam().answer : 0; };
    s.read();
    const Lines line1 = join({settings(5), plain("ab "), brk(1)});
    EXPECT_EQ(s.rec.lines(), GetParam().stops ? line1 : join({line1, plain("cd "), brk(1), kEmptyEnd}));
}

// 0x10001 has 1 in its low half and stops the read; 0x10000 has 0 there and does not. Negative
// answers stop it as well, since being nonzero is enough.
INSTANTIATE_TEST_SUITE_P(Answers, BreakAnswerTable,
                         testing::Values(AnswerCase{1, true}, AnswerCase{-1, true}, AnswerCase{0x8000, true},
                                         AnswerCase{0x10001, true}, AnswerCase{0x10000, false},
                                         AnswerCase{static_cast<int32_t>(0xffff0000u), false}));

TEST(LetterBody, StoppedAtEndOfInputLineSendsNoExtraBreak)
{
    for (const std::string body : {"ab", "abc", ""}) {
        fake::Stream s("x;5,\n" + body);
        s.rec.onBreak = [](uint32_t) { return 1; };
        EXPECT_EQ(s.read(), 0);
        EXPECT_EQ(s.rec.lines().back(), body.size() < 3 ? "13 2 0" : "13 1 0") << body;
        // Three settings, the body, the closing space and one break: "ab" gives 3 + 2 + 2 = 7
        // calls. The extra break that would make it 8 is not sent once the line's own break was
        // answered 1.
        EXPECT_EQ(s.rec.lines().size(), 3 + body.size() + 2) << body;
    }
}

TEST(LetterBody, AnswerToExtraEndBreakIsIgnored)
{
    fake::Stream s("x;5,\nab\n");
    int breaks = 0;
    // The third break is the extra one: the first ends "ab", the second the empty last line.
    s.rec.onBreak = [&](uint32_t) { return ++breaks == 3 ? 1 : 0; };
    s.read();
    EXPECT_EQ(s.rec.lines(), join({settings(5), plain("ab "), brk(1), kEmptyEnd}));
    EXPECT_EQ(breaks, 3);
}

TEST(LetterBody, ReadAfterEndOfInputSendsOnlyTheEnd)
{
    fake::Stream s("x;5,\nab\n");
    s.read();
    // Two rounds show that a finished reader stays finished: each read still sends the settings
    // and the empty end, but none of the body again.
    for (int again = 0; again < 2; ++again) {
        s.rec.calls.clear();
        EXPECT_EQ(s.read(), 0);
        EXPECT_EQ(s.rec.lines(), join({settings(5), kEmptyEnd}));
    }
}

// The column counter is signed 16-bit: a last line of n printable bytes and
// no line feed ends with break type 2 exactly when (int16_t)n < 3.
TEST(LetterBody, ColumnCounterWrapsAtSixteenBits)
{
    // The values sit on both sides of each change: 32767 is still positive and gives 1, 32768
    // becomes -32768 and gives 2, 65538 becomes 2 and gives 2, and 65539 becomes 3 and gives 1.
    for (const size_t n : {2u, 3u, 32767u, 32768u, 65535u, 65536u, 65538u, 65539u}) {
        fake::Stream s("x;5,\n" + std::string(n, 'a'));
        s.read();
        const Lines got = s.rec.lines();
        // Three settings, n characters, the closing space and two breaks; checked first so that
        // the last three can be taken from the end.
        ASSERT_EQ(got.size(), 3 + n + 3) << n;
        const uint32_t type = static_cast<int16_t>(n) < 3 ? 2 : 1;
        EXPECT_EQ(Lines(got.end() - 3, got.end()), join({kSpace, brk(type), brk(2)})) << n;
    }
}

// Dot commands add 3 columns each, whatever they stored.
TEST(LetterBody, DotCommandsCountThreeColumnsAndWrap)
{
    std::string line;
    for (int i = 0; i < 10923; ++i)  // 32769 columns, which wraps negative
        line += ".\r";
    fake::Stream s("x;5,\n" + line);
    s.read();
    const Lines got = s.rec.lines();
    // 32769 columns read as -32767 in 16 bits, which is below 3, hence break 2. Counting only the
    // one stored dot per command would give 10923 and break 1.
    EXPECT_EQ(Lines(got.end() - 3, got.end()), join({kSpace, brk(2), brk(2)}));
}

struct EndFetchCase {
    std::string body;
    uint32_t pastSize;  // position after the read, less the file's size
};

class EndFetchTable : public testing::TestWithParam<EndFetchCase> {};

// A read meets end of input once, or twice when it cuts a dot command short.
TEST_P(EndFetchTable, PositionAfterReadingToEnd)
{
    const std::string bytes = "x;5,\n" + GetParam().body;
    fake::Stream s(bytes);
    s.read();
    // Each fetch at the end of input moves the position on by one, so the distance past the file's
    // size counts those fetches.
    EXPECT_EQ(s.tell(), bytes.size() + GetParam().pastSize);
    s.read();
    EXPECT_EQ(s.tell(), bytes.size() + GetParam().pastSize + 1) << "a further read fetches once";
}

// "." and ".a" end inside a command: one fetch cuts it short and a second ends the line, which
// makes 2. ".GR" is complete and ".\r" is ended by its carriage return, so both need only one. The
// 3000 bytes go beyond one 2048-byte buffer.
INSTANTIATE_TEST_SUITE_P(Fetches, EndFetchTable,
                         testing::Values(EndFetchCase{"", 1}, EndFetchCase{"ab\n", 1}, EndFetchCase{"ab", 1},
                                         EndFetchCase{".GR", 1}, EndFetchCase{".", 2}, EndFetchCase{".a", 2},
                                         EndFetchCase{"x\n.\r", 1}, EndFetchCase{std::string(3000, 'q'), 1}));

TEST(LetterBody, EveryReadStoresItsReader)
{
    fake::Stream s("x;5,\nab\n");
    for (int read = 0; read < 2; ++read) {
        // Cleared before both reads, so a pointer left by the open or by the read before cannot
        // satisfy the check.
        s.proc->charFile = nullptr;
        s.read();
        EXPECT_EQ(s.proc->charFile, s.chr) << "read " << read;
    }
}

TEST(LetterBody, UnregisteredRoutinesAnswerZero)
{
    // Routines left at their default are still called, and answer 0.
    fake::MemoryFile file("x;5,\nab\ncd");
    // Set up by hand without a recorder, so the output routines stay as VwAllocProc left them.
    PclProc *proc = VwAllocProc();
    CharFile *chr = nullptr;
    VwLocalUp(file.host(), &chr, proc);
    FileInfo info;
    ASSERT_EQ(VwStreamOpen(chr, 0, 0, &info, proc), 0);
    EXPECT_EQ(VwStreamRead(chr, proc), 0);
    // One past the size means that the end of input was fetched once, after both lines.
    EXPECT_EQ(VwCharTell(chr), file.bytes.size() + 1) << "no break stopped the read";
    HostFile *host = nullptr;
    // Comes before VwFreeProc because it still takes proc.
    VwLocalDown(chr, &host, proc);
    VwFreeProc(proc);
}

}  // namespace
