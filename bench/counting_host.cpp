// SPDX-License-Identifier: MIT
// The floor for a rendering host: the filter over a real file, with output
// routines that only count what they are given.  A host that writes the
// text can be no faster than this.
//
//   counting_host FILE
#include <cinttypes>
#include <cstdio>
#include <utility>

#include "entry_points.h"
#include "posix_file.h"

namespace {

struct Counts {
    uint64_t characters = 0;
    uint64_t breaks = 0;
};

// Rebuilds the address that main splits for setUser: the first user value holds the low 32 bits,
// the second the high 32, so swapping them anywhere would yield a wild pointer.
Counts &countsOf(uint32_t low, uint32_t high)
{
    return *reinterpret_cast<Counts *>(uintptr_t((uint64_t(high) << 32) | low));
}

int32_t countChar(uint32_t, uint32_t u1, uint32_t u2)
{
    ++countsOf(u1, u2).characters;
    return 0;
}

// A tagged character adds to the same total as a plain one, so the printed figure covers both
// kinds.
int32_t countTagged(uint32_t, uint32_t, uint32_t u1, uint32_t u2)
{
    ++countsOf(u1, u2).characters;
    return 0;
}

int32_t countBreak(uint32_t, uint32_t, uint32_t u1, uint32_t u2)
{
    ++countsOf(u1, u2).breaks;
    return 0;
}

int32_t ignore1(uint32_t, uint32_t, uint32_t) { return 0; }
int32_t ignore2(uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }

// The cast drops the parameter list, so the compiler cannot check that a routine suits its number:
// three-parameter and four-parameter routines must be paired with the right SO_ value by hand in
// the table in main.
template <typename Fn>
SoRoutine so(Fn fn)
{
    return reinterpret_cast<SoRoutine>(fn);
}

}  // namespace

int main(int argc, char **argv)
{
    zavar::render::EntryPoints f;
    HostFile *host = argc == 2 ? zavar::host::openFile(argv[1]) : nullptr;
    if (host == nullptr || !zavar::render::takeEntryPoints(VwGetRtns, f)) {
        std::fprintf(stderr, "usage: counting_host FILE\n");
        return 2;
    }
    Counts counts;
    // The routines reach this local through its bare address, so it has to stay alive until
    // streaming is over.
    const uint64_t bits = reinterpret_cast<uintptr_t>(&counts);
    CharFile *chr = nullptr;
    PclProc *proc = f.allocProc();
    f.localUp(host, &chr, proc);
    const std::pair<int16_t, SoRoutine> routines[] = {
        {SO_CHAR, so(countChar)},    {SO_TAGGEDCHAR, so(countTagged)}, {SO_SETTING_B, so(ignore1)},
        {SO_SETTING_A, so(ignore1)}, {SO_SETTING_C, so(ignore2)},      {SO_BREAK, so(countBreak)},
        {SO_SECTION, so(ignore1)}};
    for (auto [number, routine] : routines)
        f.setSoRtn(number, routine, proc);
    f.setUser(uint32_t(bits), uint32_t(bits >> 32), proc);
    FileInfo info;
    // Zero means the stream opened. Only then are the section and the text read, but the teardown
    // below runs either way, and a failed open still prints its counts before exit status 1.
    const bool letter = f.streamOpen(chr, 0, 0, &info, proc) == 0;
    if (letter) {
        f.streamSection(chr, proc);
        f.streamRead(chr, proc);
    }
    f.localDown(chr, &host, proc);
    f.freeProc(proc);
    host->xClose(host);
    std::printf("%" PRIu64 " characters, %" PRIu64 " breaks\n", counts.characters, counts.breaks);
    return letter ? 0 : 1;
}
