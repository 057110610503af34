// SPDX-License-Identifier: MIT
// The buffered reader under random fetches, tells and seeks (every origin,
// invalid ones too) over a random file whose host routines fail at random
// calls, against a model of its position: the reported position, the byte
// a fetch delivers, and -1 only at the end or when a host read failed.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "charfile.h"
#include "check.h"
#include "fake_host.h"

namespace {

using fake::HostCall;

// Where the reader must stand: `position` is what it reports, and the next
// byte comes from `position - ends`, past the fetches that returned -1.
struct Model {
    uint32_t position = 0;
    uint32_t ends = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const uint64_t failing[3] = {input.ConsumeIntegral<uint64_t>(), input.ConsumeIntegral<uint64_t>(),
                                 input.ConsumeIntegral<uint64_t>()};
    fake::MemoryFile file(input.ConsumeBytesAsString(input.ConsumeIntegralInRange<size_t>(0, 3 * VW_BLOCK_SIZE)));
    file.readLimit = input.ConsumeIntegralInRange<uint32_t>(1, VW_BLOCK_SIZE + 1);
    file.position = input.ConsumeIntegral<uint16_t>();
    const uint32_t fileSize = static_cast<uint32_t>(file.bytes.size());

    // Reads, seeks and tells fail where the input's bit patterns say; seeks
    // made by a refill never do, since the bytes a refill then gets are
    // wherever the host file happened to stand.
    bool inFetch = false;
    int injected[3] = {};
    struct Outcome {
        HostCall::Kind kind;
        bool failed;
    };
    std::vector<Outcome> hostLog;
    file.failWhen = [&](HostCall::Kind kind, int n) {
        const int pattern = kind == HostCall::Read ? 0 : kind == HostCall::Seek ? 1 : kind == HostCall::Tell ? 2 : -1;
        const bool fail = pattern >= 0 && !(inFetch && kind == HostCall::Seek) && (failing[pattern] >> (n % 64) & 1);
        if (fail)
            ++injected[pattern];
        hostLog.push_back({kind, fail});
        return fail;
    };

    CharFile *chr = VwBlockToChar(file.host());
    check(chr != nullptr && file.calls.empty() && VwCharTell(chr) == 0);
    Model m;
    for (int op = 0; op < 2000 && input.remaining_bytes() > 0; ++op) {
        const int readsFailed = injected[0], seeksFailed = injected[1];
        switch (input.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
        case 1: {
            inFetch = true;
            const int32_t c = VwCharGet(chr);
            inFetch = false;
            const uint32_t at = m.position - m.ends;
            if (c == -1) {
                check(at >= fileSize || injected[0] > readsFailed);
                ++m.position;
                ++m.ends;
            } else {
                check(at < fileSize && c == static_cast<uint8_t>(file.bytes[at]));
                m.position = at + 1;
                m.ends = 0;
            }
            break;
        }
        case 2: {
            const auto origin = input.PickValueInArray<int16_t>({0, 1, 2, 3, -1, 0x7FFF});
            const int32_t offset = input.ConsumeBool() ? input.ConsumeIntegralInRange<int32_t>(-3000, 7000)
                                                       : input.ConsumeIntegral<int32_t>();
            const size_t first = hostLog.size();
            const int32_t result = VwCharSeek(chr, offset, origin);
            if (origin == VW_SEEK_END) {
                // The host seek from the end and its tell find the target
                // (the host refuses a place before the start or past 32
                // bits); only then does the reader move, as for origin 0.
                const int64_t fromEnd = static_cast<int64_t>(fileSize) + offset;
                const bool refused = fromEnd < 0 || fromEnd > UINT32_MAX;
                const size_t made = hostLog.size() - first;
                check(made >= 1 && hostLog[first].kind == HostCall::Seek);
                const bool found = !refused && !hostLog[first].failed && made >= 2 && !hostLog[first + 1].failed;
                if (!found) {
                    check(result == -1 && made <= 2);
                } else {
                    check(hostLog[first + 1].kind == HostCall::Tell);
                    check((result == -1) == (made == 3 && hostLog[first + 2].failed));
                    m = {static_cast<uint32_t>(fromEnd), 0};
                }
            } else {
                check((result == -1) == (injected[1] > seeksFailed));
                m = {origin == VW_SEEK_CUR ? m.position + static_cast<uint32_t>(offset) : static_cast<uint32_t>(offset),
                     0};
            }
            break;
        }
        default: break;
        }
        check(VwCharTell(chr) == m.position);
    }
    check(VwCharToBlock(chr) == file.host());
    return 0;
}
