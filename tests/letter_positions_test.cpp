// SPDX-License-Identifier: MIT
// Positions and the section: tell and seek around stopped reads, the host
// calls a seek costs, a failing host seek, and the section announcement.
#include <gtest/gtest.h>

#include "fake_host.h"

namespace {

using fake::brk;
using fake::HostCall;
using fake::join;
using fake::Lines;
using fake::plain;
using fake::settings;

// 11 bytes: the header "x;5,\n", then "Ab\n" and "Yz\n".
const std::string kLetter = "x;5,\nAb\nYz\n";
const Lines kEnd = join({plain(" "), brk(2), brk(2)});

// Reads once with every break answered `answer`; returns that read's calls.
Lines readOnce(fake::Stream &s, int32_t answer)
{
    s.rec.calls.clear();
    s.rec.onBreak = [answer](uint32_t) { return answer; };
    EXPECT_EQ(s.read(), 0);
    return s.rec.lines();
}

TEST(LetterPositions, TellAndSeekAroundAStoppedRead)
{
    fake::Stream s(kLetter);
    EXPECT_EQ(s.tell(), 5u);

    EXPECT_EQ(readOnce(s, 1), join({settings(5), plain("Ab "), brk(1)}));
    EXPECT_EQ(s.tell(), 8u);
    EXPECT_EQ(s.tell(), 8u) << "tell does not move the reader";

    const size_t hostCalls = s.file.calls.size();
    EXPECT_EQ(s.seek(8), 0);
    EXPECT_EQ(s.file.calls.size(), hostCalls) << "8 lies in the block in memory";
    EXPECT_EQ(readOnce(s, 0), join({settings(5), plain("Yz "), brk(1), kEnd}));

    EXPECT_EQ(s.tell(), 12u);
    s.file.calls.clear();
    EXPECT_EQ(s.seek(12), 0);
    EXPECT_EQ(s.file.calls, (std::vector<HostCall>{{HostCall::Seek, VW_SEEK_SET, 12}})) << "the block is dropped";
    EXPECT_EQ(readOnce(s, 0), join({settings(5), kEnd}));
}

TEST(LetterPositions, SeekToStartReadsTheHeaderAsText)
{
    fake::Stream s(kLetter);
    readOnce(s, 0);
    EXPECT_EQ(s.seek(0), 0);
    EXPECT_EQ(readOnce(s, 0),
              join({settings(5), plain("x;5, "), brk(1), plain("Ab "), brk(1), plain("Yz "), brk(1), kEnd}));
}

TEST(LetterPositions, SeekIntoTheMiddleOfALine)
{
    fake::Stream s(kLetter);
    EXPECT_EQ(s.seek(6), 0);
    EXPECT_EQ(readOnce(s, 1), join({settings(5), plain("b "), brk(1)}));
    EXPECT_EQ(s.tell(), 8u);
}

// A dot command right at the target starts the line as usual.
TEST(LetterPositions, SeekOntoADotCommand)
{
    fake::Stream s("x;5,\nab.GR\n");
    EXPECT_EQ(s.seek(7), 0);
    EXPECT_EQ(readOnce(s, 1), join({settings(5), fake::tagged(".GR"), plain(" "), brk(1)}));
}

TEST(LetterPositions, FailingHostSeek)
{
    fake::Stream s(kLetter);
    readOnce(s, 0);
    s.file.failNth(HostCall::Seek, s.file.counts[HostCall::Seek] + 1);
    EXPECT_EQ(s.seek(8), -1);
    EXPECT_EQ(s.tell(), 8u) << "the reader reports the target";

    // The next fetch seeks the host file there again before it reads.
    s.file.calls.clear();
    EXPECT_EQ(readOnce(s, 0), join({settings(5), plain("Yz "), brk(1), kEnd}));
    ASSERT_GE(s.file.calls.size(), 3u);
    EXPECT_EQ(s.file.calls[1], (HostCall{HostCall::Seek, VW_SEEK_SET, 8}));
}

// The open's refill holds bytes 0 to 10; only a seek outside them asks the host.
TEST(LetterPositions, SeekCallsTheHostOnlyOutsideTheBlock)
{
    fake::Stream s(kLetter);
    for (uint32_t target = 0; target <= kLetter.size(); ++target) {
        s.file.calls.clear();
        EXPECT_EQ(s.seek(target), 0);
        const std::vector<HostCall> expected =
            target < kLetter.size() ? std::vector<HostCall>{} : std::vector<HostCall>{{HostCall::Seek, VW_SEEK_SET, 11}};
        EXPECT_EQ(s.file.calls, expected) << target;
    }
}

// Any position is accepted, even far past the end.
TEST(LetterPositions, SeekPastTheEnd)
{
    fake::Stream s(kLetter);
    for (const uint32_t target : {11u, 100u, 0xffffffffu}) {
        EXPECT_EQ(s.seek(target), 0) << target;
        EXPECT_EQ(s.tell(), target);
        EXPECT_EQ(readOnce(s, 0), join({settings(5), kEnd})) << target;
    }
}

TEST(LetterPositions, SectionTwice)
{
    fake::Stream s(kLetter);
    EXPECT_EQ(VwStreamSection(s.chr, s.proc), 0);
    EXPECT_EQ(VwStreamSection(nullptr, s.proc), 0) << "the reader argument is not used";
    EXPECT_EQ(s.rec.lines(), (Lines{"26 0", "26 0"}));
    EXPECT_TRUE(s.rec.userValuesIntact());
    EXPECT_EQ(s.file.calls.size(), 2u) << "only the open's refill touched the host";
    EXPECT_EQ(s.tell(), 5u);
    EXPECT_EQ(readOnce(s, 0), fake::readAll(kLetter));
}

// What the host saves beside a position does not change what is read.
TEST(LetterPositions, SaveDataDoesNotChangeReading)
{
    fake::Stream s(kLetter);
    readOnce(s, 1);
    uint32_t saved = 0;
    VwGetData(&saved, s.proc);
    EXPECT_EQ(saved, 0u);
    const uint32_t other = 0x5a5a5a5a;
    VwSetData(&other, s.proc);
    EXPECT_EQ(readOnce(s, 0), join({settings(5), plain("Yz "), brk(1), kEnd}));
}

}  // namespace
