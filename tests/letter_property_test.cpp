// SPDX-License-Identifier: MIT
// Generated letters read in pieces: stopping at random breaks, telling,
// seeking away and back, then resuming must send exactly the calls of one
// uninterrupted read, with the setting calls repeated at every read call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "fake_host.h"

namespace {

using fake::HostCall;
using fake::Lines;
using Rng = std::mt19937;

// Both ends are included. How the distribution uses the generator is up to the standard library,
// so a seed gives the same letter only with the same library.
int pick(Rng &rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
bool chance(Rng &rng, int percent) { return pick(rng, 1, 100) <= percent; }

template <size_t N> const char *oneOf(Rng &rng, const char *const (&choices)[N])
{
    return choices[pick(rng, 0, static_cast<int>(N) - 1)];
}

// An excluded byte is drawn again, so the count stays exact. '\0' for `except` means that nothing
// is excluded, so NUL itself cannot be.
std::string bytesIn(Rng &rng, int count, int lo, int hi, char except = '\0')
{
    std::string out;
    while (static_cast<int>(out.size()) < count) {
        char ch = static_cast<char>(pick(rng, lo, hi));
        if (except == '\0' || ch != except)
            out += ch;
    }
    return out;
}

// The header is always complete, so the open succeeds: no ';' comes before the one added here, no
// ',' is in the field and no line feed in the rest. Up to 12 digits can take the number past 32
// bits.
std::string header(Rng &rng)
{
    std::string h = bytesIn(rng, pick(rng, 0, 30), 0, 255, ';') + ';';
    h += chance(rng, 80) ? bytesIn(rng, pick(rng, 0, 12), '0', '9') : bytesIn(rng, pick(rng, 0, 6), 0, 255, ',');
    return h + ',' + bytesIn(rng, pick(rng, 0, 10), 0, 255, '\n') + '\n';
}

// One stretch of a body: commands, blanks, line ends, odd bytes or text.
std::string piece(Rng &rng)
{
    static const char *const commands[] = {".GR", ".EG", ".FO", ".FF", ".GRAB", ".gr", ".G", ".XY", ".", ".\r", ".\n"};
    static const char *const blanks[] = {" ", "  ", "\t", " \t "};
    static const char *const ends[] = {"\n", "\r\n", "\r", "\n\n"};
    // Of 20 equally likely draws, 3 give a command, 2 blanks, 3 a line end, 1 each the four odd or
    // long kinds, and the other 8 short text.
    switch (pick(rng, 0, 19)) {
    case 0: case 1: case 2: return oneOf(rng, commands);
    case 3: case 4: return oneOf(rng, blanks);
    case 5: case 6: case 7: return oneOf(rng, ends);
    case 8: return bytesIn(rng, pick(rng, 1, 4), 127, 255);
    case 9: return bytesIn(rng, pick(rng, 1, 3), 0, 31);
    case 10: return std::string(pick(rng, 1, 3), '\xff');
    case 11: return bytesIn(rng, pick(rng, 1500, 4500), 32, 126);  // crosses blocks
    default: return bytesIn(rng, pick(rng, 1, 8), 32, 126);
    }
}

std::string letter(Rng &rng)
{
    std::string bytes = header(rng);
    for (int n = pick(rng, 0, 50); n > 0; --n)
        bytes += piece(rng);
    return bytes;
}

int32_t stopAnswer(Rng &rng)
{
    // Only the low 16 bits decide. Each of these has at least one of them set, even 0x10001, while
    // 0x10000 and 0xffff0000 in goOnAnswer have none.
    static const int32_t answers[] = {1, -1, 7, 0x8000, 0x10001};
    return answers[pick(rng, 0, 4)];
}

int32_t goOnAnswer(Rng &rng)
{
    static const int32_t answers[] = {0, 0, 0x10000, static_cast<int32_t>(0xffff0000u)};
    return answers[pick(rng, 0, 3)];
}

// One letter read in pieces against its uninterrupted reading.
class PiecewiseRead {
public:
    PiecewiseRead(Rng &rng, const std::string &bytes) : rng_(rng), s_(bytes)
    {
        const Lines whole = fake::readAll(bytes);
        opening_.assign(whole.begin(), whole.begin() + 3);
        body_.assign(whole.begin() + 3, whole.end());
        if (chance(rng_, 30))
            s_.file.readLimit = static_cast<uint32_t>(pick(rng_, 1, 3000));
        tellFailPercent_ = chance(rng_, 30) ? 20 : 0;
        // A host seek fails only while seekTo asks for it, so the seeks a read makes for itself
        // succeed. Failing tells must leave the output calls unchanged.
        s_.file.failWhen = [this](HostCall::Kind kind, int) {
            if (kind == HostCall::Seek)
                return failNextSeek_;
            return kind == HostCall::Tell && chance(rng_, tellFailPercent_);
        };
        stopPercent_ = pick(rng_, 5, 70);
        s_.rec.onBreak = [this](uint32_t) { return answer(); };
    }

    void run()
    {
        const size_t maxReads = body_.size() + 2;
        // A stop at the last line's break leaves got_ one call short for good, so that counts as
        // done: of 5 body calls, 4 are enough. maxReads ends the loop if the reads make no
        // progress.
        for (size_t reads = 0; got_.size() + 1 < body_.size() && reads < maxReads; ++reads) {
            betweenReads();
            // A fatal assertion in betweenReads returns from that function only, so the failure
            // has to be checked for here.
            if (testing::Test::HasFatalFailure())
                return;
            // Taken after betweenReads, so that a section call stays out of got_, and before the
            // read, because answer() counts from it.
            readStart_ = s_.rec.calls.size();
            EXPECT_EQ(s_.read(), 0);
            const Lines calls = s_.rec.lines();
            ASSERT_GE(calls.size(), readStart_ + 3);
            ASSERT_EQ(Lines(calls.begin() + readStart_, calls.begin() + readStart_ + 3), opening_);
            got_.insert(got_.end(), calls.begin() + readStart_ + 3, calls.end());
        }
        // Stopped at the last line's break, the read sends no extra break.
        Lines expected = body_;
        if ((eofAnswer_ & 0xffff) != 0)
            expected.pop_back();
        EXPECT_EQ(got_, expected);
        EXPECT_TRUE(s_.rec.userValuesIntact());
    }

private:
    int32_t answer()
    {
        const int32_t a = chance(rng_, stopPercent_) ? stopAnswer(rng_) : goOnAnswer(rng_);
        // The body index of this break; the one before the last ends the input's last line.
        const size_t index = got_.size() + (s_.rec.calls.size() - readStart_ - 3) - 1;
        // The current break is already among the recorded calls, hence the - 1 in index. With 4
        // calls in got_, readStart_ at 10 and 15 calls recorded, index is 4 + 2 - 1 = 5, the last
        // but one of a 7-call body.
        if (index + 2 == body_.size())
            eofAnswer_ = a;
        return a;
    }

    // A seek whose host seek may fail: -1 only when it called the host and failed.
    void seekTo(uint32_t target)
    {
        const bool fail = chance(rng_, 15);
        failNextSeek_ = fail;
        const int seeksBefore = s_.file.counts[HostCall::Seek];
        const int16_t result = s_.seek(target);
        // A target inside the block in memory needs no host call, so that seek succeeds even when
        // `fail` was drawn.
        const bool hostSeeked = s_.file.counts[HostCall::Seek] != seeksBefore;
        failNextSeek_ = false;
        EXPECT_EQ(result, fail && hostSeeked ? -1 : 0) << "seek to " << target;
        EXPECT_EQ(s_.tell(), target);
    }

    void betweenReads()
    {
        const uint32_t here = s_.tell();
        ASSERT_EQ(s_.tell(), here) << "tell moved the reader";
        if (chance(rng_, 40)) {
            const int size = static_cast<int>(s_.file.bytes.size());
            const int near = static_cast<int>(here) + pick(rng_, -60, 60);
            // Near targets often lie in the block in memory; the others range over the whole file
            // and up to 3 bytes past its end.
            const int away = chance(rng_, 50) ? std::max(near, 0) : pick(rng_, 0, size + 3);
            seekTo(static_cast<uint32_t>(away));
            // Without the way back, the next read would repeat or skip calls.
            seekTo(here);
        } else if (chance(rng_, 30)) {
            seekTo(here);
        }
        if (chance(rng_, 20)) {
            const size_t before = s_.rec.calls.size();
            EXPECT_EQ(VwStreamSection(s_.chr, s_.proc), 0);
            ASSERT_EQ(s_.rec.calls.size(), before + 1);
            EXPECT_EQ(fake::str(s_.rec.calls.back()), "26 0");
        }
        if (chance(rng_, 20)) {
            const uint32_t data = static_cast<uint32_t>(rng_());
            VwSetData(&data, s_.proc);
        }
    }

    Rng &rng_;
    fake::Stream s_;
    Lines opening_, body_, got_;
    size_t readStart_ = 0;
    int32_t eofAnswer_ = 0;
    int stopPercent_ = 0;
    int tellFailPercent_ = 0;
    bool failNextSeek_ = false;
};

// LETTER_SEED picks another first seed; each letter's seed is printed on failure.
uint32_t firstSeed()
{
    const char *env = std::getenv("LETTER_SEED");
    return env != nullptr ? static_cast<uint32_t>(std::strtoul(env, nullptr, 10)) : 20261222u;
}

TEST(LetterProperty, PiecewiseReadsMatchOneUninterruptedRead)
{
    const uint32_t first = firstSeed();
    for (uint32_t seed = first; seed < first + 400; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // One generator makes the letter and then every choice in reading it, so the seed alone
        // repeats both.
        Rng rng(seed);
        const std::string bytes = letter(rng);
        PiecewiseRead(rng, bytes).run();
        if (HasFailure())
            break;
    }
}

}  // namespace
