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

// Bytes one host read hands out, and the host reads that deliver bytes.
uint32_t blockOf(uint32_t readLimit) { return std::min<uint32_t>(readLimit, VW_BLOCK_SIZE); }

size_t dataReads(size_t size, uint32_t block) { return (size + block - 1) / block; }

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
    {"kth_tell", Host::ReadThrough, HostCall::Tell, false},
    {"tells_from_kth", Host::ReadThrough, HostCall::Tell, true},
    {"kth_tell_revisiting", Host::Revisit, HostCall::Tell, false},
    {"tells_from_kth_revisiting", Host::Revisit, HostCall::Tell, true},
    {"kth_seek_revisiting", Host::Revisit, HostCall::Seek, false},
};

// What the host must see when `fault` strikes the k-th call, given what
// it sees without faults.
Transcript expected(const Fault &fault, int k, const std::string &bytes, uint32_t readLimit, const Transcript &clean,
                    const std::vector<std::pair<int, int>> &cleanSeekSpans)
{
    const uint32_t block = blockOf(readLimit);
    if (fault.kind == HostCall::Read && static_cast<size_t>(k) <= dataReads(bytes.size(), block)) {
        // Reads go block by block; a failure past the data looks like the end.
        model::Letter m(bytes);
        size_t offset = static_cast<size_t>(k - 1) * block;
        fault.fromThenOn ? m.endFrom(offset) : m.endOnceAt(offset);
        return replay(fault.host, m, bytes.size());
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
        // One more than the clean run makes: a failure never reached.
        for (int k = 1; k <= calls + 1; ++k) {
            Session s(c.letter->bytes, c.readLimit);
            s.file.failWhen = [&fault, k](HostCall::Kind kind, int n) {
                return kind == fault.kind && (fault.fromThenOn ? n >= k : n == k);
            };
            Transcript got = replay(fault.host, s);
            Transcript want = expected(fault, k, c.letter->bytes, c.readLimit, unfaulted, clean.seekSpans);
            EXPECT_EQ(got, want) << "failing call " << k << " of " << calls;
            if (got != want)
                break;  // one report per case is enough
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, IoErrors, testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<Fault> &info) { return std::string(info.param.name); });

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
