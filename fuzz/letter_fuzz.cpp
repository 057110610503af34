// SPDX-License-Identifier: MIT
// A letter read under a script of break answers, tells and seeks.  One read
// sends exactly the calls worked out from the letter's bytes (only bytes
// 32..255 reach the character routines, the tag is 7, breaks are of type 1
// or 2), and reading in pieces, with the stream moved away and back between
// pieces, sends the same calls: each piece is compared with the whole read
// from where the last one stopped, and stops where a break was answered.
#include <algorithm>
#include <bitset>
#include <string>
#include <utility>
#include <vector>

#include "check.h"
#include "fake_host.h"
#include "letter_expect.h"

namespace {

using expect::Call;

constexpr uint32_t kUser1 = 0x5EED0001, kUser2 = 0xF00DCAFE;
constexpr size_t kSettings = 3;  // the setting calls that open every read call

// The break answers and moves, taken from the input's script in turn.
struct Script {
    const uint8_t *bytes = nullptr;
    size_t size = 0, step = 0;
    uint8_t next() { return size == 0 ? 0 : bytes[step++ % size]; }
};

// What the output routines record, kept across inputs so that recording
// allocates nothing once the vector has grown.
struct Log {
    std::vector<Call> calls;
    Script *answers = nullptr;  // none: every break is answered 0
    size_t stoppedAt = 0;       // calls up to the first break answered to stop
} recorded;

// Break answers: the low 16 bits decide, the high ones must be ignored.
const int32_t kAnswers[] = {0, 1, 0x10000, -1, static_cast<int32_t>(0xFFFF0000u), 0, 0, 2};

template <uint32_t N> int32_t record1(uint32_t a, uint32_t user1, uint32_t user2)
{
    check(user1 == kUser1 && user2 == kUser2);
    recorded.calls.push_back({N, a, 0});
    return 0;
}

template <uint32_t N> int32_t record2(uint32_t a, uint32_t b, uint32_t user1, uint32_t user2)
{
    check(user1 == kUser1 && user2 == kUser2);
    recorded.calls.push_back({N, a, b});
    if (N != SO_BREAK || recorded.answers == nullptr)
        return 0;
    const int32_t answer = kAnswers[recorded.answers->next() & 7];
    if ((answer & 0xFFFF) != 0 && recorded.stoppedAt == 0)
        recorded.stoppedAt = recorded.calls.size();
    return answer;
}

// The stream's own recorder keeps a vector per call; these routines replace
// it (the open sends nothing, so nothing is lost).
void attach(PclProc *proc)
{
    static const std::pair<int16_t, SoRoutine> kRoutines[] = {
        {SO_CHAR, reinterpret_cast<SoRoutine>(record1<SO_CHAR>)},
        {SO_TAGGEDCHAR, reinterpret_cast<SoRoutine>(record2<SO_TAGGEDCHAR>)},
        {SO_SETTING_B, reinterpret_cast<SoRoutine>(record1<SO_SETTING_B>)},
        {SO_SETTING_A, reinterpret_cast<SoRoutine>(record1<SO_SETTING_A>)},
        {SO_SETTING_C, reinterpret_cast<SoRoutine>(record2<SO_SETTING_C>)},
        {SO_BREAK, reinterpret_cast<SoRoutine>(record2<SO_BREAK>)},
        {SO_SECTION, reinterpret_cast<SoRoutine>(record1<SO_SECTION>)},
    };
    for (const auto &[number, routine] : kRoutines)
        VwSetSoRtn(number, routine, proc);
    VwSetUser(kUser1, kUser2, proc);
}

void readOnce(fake::Stream &s)
{
    recorded.calls.clear();
    recorded.stoppedAt = 0;
    check(s.read() == 0);
}

// Whatever the letter, characters are file bytes 32..255, the tag is 7 and
// breaks are of type 1 or 2: this holds even where the expected calls would
// be wrong.
void checkCalls(const std::vector<Call> &calls, const std::string &bytes)
{
    std::bitset<256> inFile;
    for (unsigned char c : bytes)
        inFile.set(c);
    for (const Call &call : calls) {
        if (call.number == SO_CHAR || call.number == SO_TAGGEDCHAR)
            check(call.a >= 32 && call.a <= 255 && (call.a == ' ' || inFile[call.a]) &&
                  (call.number == SO_CHAR || call.b == 7));
        else if (call.number == SO_BREAK)
            check((call.a == SO_BREAK_LINE || call.a == SO_BREAK_END) && call.b == 0);
    }
}

bool sameCalls(const Call *calls, const expect::Step *steps, size_t count)
{
    return std::equal(calls, calls + count, steps, [](const Call &c, const expect::Step &s) { return c == s.call; });
}

// One read with every break answered 0 sends the expected calls and leaves
// the reader where they say.
void readWhole(const std::string &bytes, const std::vector<expect::Step> &whole)
{
    fake::Stream s(bytes);
    attach(s.proc);
    readOnce(s);
    checkCalls(recorded.calls, bytes);
    check(recorded.calls.size() == whole.size() && sameCalls(recorded.calls.data(), whole.data(), whole.size()));
    check(s.tell() == whole.back().position);
}

// Moves the stream away and back, or saves and restores its data and
// announces the section, as the script says; the position must not change.
void moveBetweenPieces(fake::Stream &s, Script &script)
{
    const uint32_t here = s.tell();
    switch (script.next() % 4) {
    case 1: check(s.seek(here) == 0); break;
    case 2:
        check(s.seek(static_cast<uint32_t>(script.next()) * 37) == 0);
        check(s.seek(here) == 0);
        break;
    case 3: {
        const uint8_t saved[4] = {script.next(), script.next(), script.next(), script.next()};
        VwSetData(saved, s.proc);
        recorded.calls.clear();
        VwStreamSection(s.chr, s.proc);
        check(recorded.calls.size() == 1 && recorded.calls[0] == Call{SO_SECTION, 0, 0});
        break;
    }
    default: break;
    }
    check(s.tell() == here);
}

// Reads in pieces, each break answered by the script, and compares every
// piece with the whole read's calls from where the previous piece stopped.
void readInPieces(const std::string &bytes, Script &script, const std::vector<expect::Step> &whole)
{
    fake::Stream s(bytes);
    attach(s.proc);
    recorded.answers = &script;
    size_t at = kSettings;
    // The last piece ends with the extra end break, or just before it when
    // the last line's break stopped the read.
    while (at + 1 < whole.size()) {
        readOnce(s);
        check(recorded.calls.size() >= kSettings && sameCalls(recorded.calls.data(), whole.data(), kSettings));
        const size_t sent = recorded.calls.size() - kSettings;
        check(sent <= whole.size() - at && sameCalls(recorded.calls.data() + kSettings, whole.data() + at, sent));
        at += sent;
        // A read returns at the first break answered to stop, and without
        // one only at the end of the letter.
        check(recorded.stoppedAt == 0 ? at == whole.size() : recorded.stoppedAt == recorded.calls.size());
        check(s.tell() == whole[at - 1].position);
        if (at + 1 < whole.size())
            moveBetweenPieces(s, script);
    }
    recorded.answers = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The first byte gives the script's length, the script follows, and the
    // rest is the file.
    const size_t scriptSize = size == 0 ? 0 : std::min<size_t>(data[0] % 65, size - 1);
    Script script{data + (size > 0), scriptSize};
    const size_t fileStart = (size > 0) + scriptSize;
    const std::string bytes(reinterpret_cast<const char *>(data) + fileStart, size - fileStart);

    static std::vector<expect::Step> whole;
    expect::wholeRead(bytes, whole);
    readWhole(bytes, whole);
    readInPieces(bytes, script, whole);
    return 0;
}
