// SPDX-License-Identifier: MIT
// Host read, seek and tell failures, injected at every call that two host
// sessions make over the sample letters, against the reference model: a
// failed read is one end of input and the next fetch reads again; failed
// tells change nothing delivered; a failed seek fails only the stream seek
// that made it.
#include <gtest/gtest.h>

#include <algorithm>

#include "sample_letters.h"
#include "session.h"

namespace {

using fake::HostCall;
using faults::Session;
using model::Transcript;

enum class Host { ReadThrough, Revisit };

Transcript replay(Host host, Session &s)
{
    return host == Host::ReadThrough ? faults::readThrough(s) : faults::revisit(s, s.file.bytes.size());
}

Transcript replay(Host host, model::Letter &m, size_t size)
{
    return host == Host::ReadThrough ? faults::readThrough(m) : faults::revisit(m, size);
}

// Bytes one host read hands out.
uint32_t blockOf(uint32_t readLimit) { return std::min<uint32_t>(readLimit, VW_BLOCK_SIZE); }

// Where a host read was made: its file offset, after how many stream seeks.
struct ReadAt {
    uint32_t offset;
    size_t seeksBefore;
    bool operator==(const ReadAt &) const = default;
};

// The file offsets of the host reads of a session without faults.
std::vector<ReadAt> readsOf(Host host, const std::string &bytes, uint32_t readLimit)
{
    Session s(bytes, readLimit);
    std::vector<ReadAt> reads;
    s.file.failWhen = [&s, &reads](HostCall::Kind kind, int) {
        if (kind == HostCall::Read)
            reads.push_back({s.file.position, s.seekSpans.size()});
        return false;
    };
    replay(host, s);
    return reads;
}

// The model with the failure of one host read: its offset has one more end
// of input before it, or nothing from it on, in the pass over the file that
// the stream seek before the read began; every later pass finds nothing
// when reads fail from then on.
class FailingModel {
public:
    FailingModel(const std::string &bytes, ReadAt at, bool fromThenOn) : m_(bytes), at_(at), fromThenOn_(fromThenOn)
    {
        strike();
    }
    void open(Transcript &out) { m_.open(out); }
    void read(Transcript &out, bool stopAtBreak) { m_.read(out, stopAtBreak); }
    void tell(Transcript &out) const { m_.tell(out); }
    void seek(Transcript &out, uint32_t position)
    {
        m_.seek(out, position);
        ++seeks_;
        strike();
    }
    uint32_t position() const { return m_.position(); }

private:
    void strike()
    {
        if (seeks_ == at_.seeksBefore)
            fromThenOn_ ? m_.endFrom(at_.offset) : m_.endOnceAt(at_.offset);
        else if (fromThenOn_ && seeks_ > at_.seeksBefore)
            m_.endFrom(0);
    }

    model::Letter m_;
    ReadAt at_;
    bool fromThenOn_;
    size_t seeks_ = 0;
};

struct Fault {
    const char *name;
    Host host;
    HostCall::Kind kind;
    bool fromThenOn;  // every call from the k-th on fails, not just the k-th
};

void PrintTo(const Fault &fault, std::ostream *out) { *out << fault.name; }

const Fault kFaults[] = {
    {"kth_read", Host::ReadThrough, HostCall::Read, false},
    {"reads_from_kth", Host::ReadThrough, HostCall::Read, true},
    {"kth_read_revisiting", Host::Revisit, HostCall::Read, false},
    {"reads_from_kth_revisiting", Host::Revisit, HostCall::Read, true},
    {"kth_tell", Host::ReadThrough, HostCall::Tell, false},
    {"tells_from_kth", Host::ReadThrough, HostCall::Tell, true},
    {"kth_tell_revisiting", Host::Revisit, HostCall::Tell, false},
    {"tells_from_kth_revisiting", Host::Revisit, HostCall::Tell, true},
    {"kth_seek_revisiting", Host::Revisit, HostCall::Seek, false},
};

// What the host must see when `fault` strikes the k-th call, given what
// it sees without faults.
Transcript expected(const Fault &fault, int k, const std::string &bytes, const std::vector<ReadAt> &cleanReads,
                    const Transcript &clean, const std::vector<std::pair<int, int>> &cleanSeekSpans)
{
    if (fault.kind == HostCall::Read && static_cast<size_t>(k) <= cleanReads.size()) {
        // A failure past the data looks like the end: the model adds nothing.
        FailingModel m(bytes, cleanReads[static_cast<size_t>(k - 1)], fault.fromThenOn);
        return fault.host == Host::ReadThrough ? faults::readThrough(m) : faults::revisit(m, bytes.size());
    }
    Transcript t = clean;
    if (fault.kind == HostCall::Seek) {
        size_t seekIndex = 0;
        for (std::string &line : t)
            if (line.rfind("seek ", 0) == 0) {
                auto [first, last] = cleanSeekSpans[seekIndex++];
                if (first < k && k <= last)
                    line = "seek -1";
            }
    }
    return t;
}

struct Case {
    const samples::Letter *letter;
    uint32_t readLimit;
};

std::vector<Case> cases()
{
    std::vector<Case> all;
    for (const samples::Letter &letter : samples::letters())
        for (uint32_t limit : {UINT32_MAX, 500u, 7u, 1u})
            if (letter.bytes.size() < 100 || limit >= 500)
                all.push_back({&letter, limit});
    return all;
}

std::string label(const Case &c) { return c.letter->name + " reads of " + std::to_string(c.readLimit); }

TEST(IoErrorsBaseline, WithoutFaultsTheFilterMatchesTheModel)
{
    for (const Case &c : cases())
        for (Host host : {Host::ReadThrough, Host::Revisit}) {
            SCOPED_TRACE(label(c));
            Session s(c.letter->bytes, c.readLimit);
            model::Letter m(c.letter->bytes);
            EXPECT_EQ(replay(host, s), replay(host, m, c.letter->bytes.size()));
        }
}

class IoErrors : public testing::TestWithParam<Fault> {};

TEST_P(IoErrors, EveryHostCallFailingInTurn)
{
    const Fault &fault = GetParam();
    for (const Case &c : cases()) {
        SCOPED_TRACE(label(c));
        Session clean(c.letter->bytes, c.readLimit);
        replay(fault.host, clean);
        const int calls = clean.file.counts[fault.kind];
        model::Letter m(c.letter->bytes);
        const Transcript unfaulted = replay(fault.host, m, c.letter->bytes.size());
        const std::vector<ReadAt> reads = readsOf(fault.host, c.letter->bytes, c.readLimit);
        // One more than the clean run makes: a failure never reached.
        for (int k = 1; k <= calls + 1; ++k) {
            Session s(c.letter->bytes, c.readLimit);
            s.file.failWhen = [&fault, k](HostCall::Kind kind, int n) {
                return kind == fault.kind && (fault.fromThenOn ? n >= k : n == k);
            };
            Transcript got = replay(fault.host, s);
            Transcript want = expected(fault, k, c.letter->bytes, reads, unfaulted, clean.seekSpans);
            EXPECT_EQ(got, want) << "failing call " << k << " of " << calls;
            if (got != want)
                break;  // one report per case is enough
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, IoErrors, testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<Fault> &info) { return std::string(info.param.name); });

TEST(IoErrorsBaseline, ReadingThroughReadsBlockAfterBlock)
{
    // The offsets the read faults are placed at, checked against the blocks.
    for (const Case &c : cases()) {
        SCOPED_TRACE(label(c));
        const uint32_t block = blockOf(c.readLimit);
        std::vector<ReadAt> want;
        for (uint32_t at = 0; at <= c.letter->bytes.size(); at += block)
            want.push_back({at, 0});
        const std::vector<ReadAt> got = readsOf(Host::ReadThrough, c.letter->bytes, c.readLimit);
        ASSERT_GE(got.size(), want.size());
        EXPECT_EQ(std::vector<ReadAt>(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(want.size())), want);
    }
}

TEST(IoErrorsBaseline, SessionsReachEveryKindOfHostCall)
{
    // The table above only proves something if its sessions make the calls.
    Session s(samples::letters().back().bytes, 500);
    faults::revisit(s, s.file.bytes.size());
    EXPECT_GT(s.file.counts[HostCall::Read], 10);
    EXPECT_GT(s.file.counts[HostCall::Tell], 10);
    EXPECT_GT(s.file.counts[HostCall::Seek], 2);
}

}  // namespace
