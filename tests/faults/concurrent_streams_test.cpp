// SPDX-License-Identifier: MIT
// Streams on many threads at once, each thread with its own streams over the
// same letters: every result equals the one a single thread gets, which
// holds only while the filter keeps no mutable state outside its records.
#include <gtest/gtest.h>

#include <thread>

#include "sample_letters.h"
#include "session.h"

namespace {

using faults::Session;
using model::Transcript;

constexpr int kThreads = 8;
constexpr int kRounds = 100;

// Both host sessions over every sample letter, in one transcript.
Transcript everyLetter()
{
    Transcript all;
    for (const samples::Letter &letter : samples::letters()) {
        Session through(letter.bytes);
        Transcript t = faults::readThrough(through);
        all.insert(all.end(), t.begin(), t.end());
        Session back(letter.bytes, 500);
        t = faults::revisit(back, letter.bytes.size());
        all.insert(all.end(), t.begin(), t.end());
    }
    return all;
}

TEST(ConcurrentStreams, EveryThreadSeesTheSingleThreadedResult)
{
    const Transcript alone = everyLetter();
    ASSERT_GT(alone.size(), 1000u);

    int mismatches[kThreads] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&mismatches, &alone, i] {
            for (int round = 0; round < kRounds; ++round)
                mismatches[i] += everyLetter() != alone;
        });
    for (std::thread &thread : threads)
        thread.join();
    for (int i = 0; i < kThreads; ++i)
        EXPECT_EQ(mismatches[i], 0) << "thread " << i;
}

TEST(ConcurrentStreams, InterleavedStreamsOnOneThreadStayApart)
{
    // Two streams over different letters, read a line at a time in turn.
    const samples::Letter &a = samples::letters().front();
    const samples::Letter &b = samples::letters().back();
    Session sa(a.bytes), sb(b.bytes), alone(a.bytes);
    Transcript ta, tb, talone;
    sa.open(ta), sb.open(tb), alone.open(talone);
    for (int line = 0; line < 6; ++line) {
        sa.read(ta, true), sb.read(tb, true), alone.read(talone, true);
        sa.tell(ta), sb.tell(tb), alone.tell(talone);
    }
    model::Letter mb(b.bytes);
    Transcript tmb;
    mb.open(tmb);
    for (int line = 0; line < 6; ++line)
        mb.read(tmb, true), mb.tell(tmb);
    EXPECT_EQ(ta, talone);
    EXPECT_EQ(tb, tmb);
}

}  // namespace
