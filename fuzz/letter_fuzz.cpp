// A letter read under a script of break answers, tells and seeks: only file
// bytes 32..255 reach the character routines, the tag is 7, breaks are of
// type 1 or 2, every read returns 0, and reading in pieces, with the stream
// moved away and back between pieces, gives the calls of one read.
#include <algorithm>
#include <string>
#include <vector>

#include "check.h"
#include "fake_host.h"

namespace {

// The calls of reading the whole letter at once.
std::vector<fake::OutCall> readWhole(const std::string &bytes)
{
    fake::Stream s(bytes);
    check(s.read() == 0);
    return s.rec.calls;
}

void checkCalls(const std::vector<fake::OutCall> &calls, const std::string &bytes)
{
    for (const fake::OutCall &call : calls) {
        if (call.number == SO_CHAR || call.number == SO_TAGGEDCHAR) {
            uint32_t c = call.args[0];
            check(c >= 32 && c <= 255 && (c == ' ' || bytes.find(static_cast<char>(c)) != std::string::npos));
            check(call.number == SO_CHAR || call.args[1] == 7);
        } else if (call.number == SO_BREAK) {
            check((call.args[0] == SO_BREAK_LINE || call.args[0] == SO_BREAK_END) && call.args[1] == 0);
        }
    }
}

// The printable bytes other than spaces that one read sends are the
// file's, in file order.
void checkInFileOrder(const std::vector<fake::OutCall> &calls, const std::string &bytes)
{
    size_t at = 0;
    for (const fake::OutCall &call : calls)
        if ((call.number == SO_CHAR || call.number == SO_TAGGEDCHAR) && call.args[0] != ' ') {
            at = bytes.find(static_cast<char>(call.args[0]), at);
            check(at != std::string::npos);
            ++at;
        }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The first byte gives the script's length, the script follows, and the
    // rest is the file.
    const size_t scriptSize = size == 0 ? 0 : std::min<size_t>(data[0] % 65, size - 1);
    const std::vector<uint8_t> script(data + (size > 0), data + (size > 0) + scriptSize);
    const size_t fileStart = (size > 0) + scriptSize;
    const std::string bytes(reinterpret_cast<const char *>(data) + fileStart, size - fileStart);

    const std::vector<fake::OutCall> whole = readWhole(bytes);
    checkCalls(whole, bytes);
    checkInFileOrder(whole, bytes);

    // The same letter in pieces: the script answers breaks (non-zero low 16
    // bits stop the read) and moves the stream between read calls.
    fake::Stream s(bytes);
    size_t step = 0;
    auto next = [&script, &step]() -> uint8_t { return script.empty() ? 0 : script[step++ % script.size()]; };
    static const int32_t kAnswers[] = {0, 1, 0x10000, -1, static_cast<int32_t>(0xFFFF0000u), 0, 0, 2};
    s.rec.onBreak = [&next](uint32_t) { return kAnswers[next() & 7]; };
    std::vector<fake::OutCall> pieces;
    for (size_t call = 0;; ++call) {
        check(call <= bytes.size() + 2);
        s.rec.calls.clear();
        check(s.read() == 0);
        check(s.rec.calls.size() >= 3);
        // Every read call repeats the setting calls; keep the first ones.
        pieces.insert(pieces.end(), s.rec.calls.begin() + (call == 0 ? 0 : 3), s.rec.calls.end());
        if (s.tell() > bytes.size()) {
            // Stopped at the last line's break: the extra end break is not sent.
            const size_t n = s.rec.calls.size();
            if (s.rec.calls[n - 2].number != SO_BREAK)
                pieces.push_back({SO_BREAK, {SO_BREAK_END, 0}, 0, 0});
            break;
        }
        const uint32_t here = s.tell();
        switch (next() % 4) {
        case 1: check(s.seek(here) == 0); break;
        case 2:
            check(s.seek(static_cast<uint32_t>(next()) * 37) == 0);
            check(s.seek(here) == 0);
            break;
        case 3: {
            const uint8_t saved[4] = {next(), next(), next(), next()};
            VwSetData(saved, s.proc);
            VwStreamSection(s.chr, s.proc);
            check(fake::str(s.rec.calls.back()) == "26 0");
            s.rec.calls.pop_back();
            break;
        }
        default: break;
        }
        check(s.tell() == here);
    }
    checkCalls(pieces, bytes);
    check(pieces.size() == whole.size());
    for (size_t i = 0; i < whole.size(); ++i)
        check(pieces[i].number == whole[i].number && pieces[i].args == whole[i].args);
    check(s.rec.userValuesIntact());
    return 0;
}
