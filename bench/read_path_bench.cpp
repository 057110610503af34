// SPDX-License-Identifier: MIT
// The read path against its floor: VwStreamRead over an in-memory letter with
// output routines that only count, and a plain loop over the same bytes that
// does the same classification with no routine calls.  Prints the ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>

#include "letter_text.h"
#include "zavar_avo.h"

namespace {

constexpr size_t kLetterBytes = 4 << 20;
constexpr uint64_t kSeed = 20240501;

const std::string &letter()
{
    static const std::string text = bench::makeLetter(kLetterBytes, kSeed);
    return text;
}

// A HostFile over bytes in memory: tell from the position, reads by memcpy.
struct MemoryFile {
    HostFile base;
    const std::string *bytes;
    uint32_t position;
};

MemoryFile *self(HostFile *file) { return reinterpret_cast<MemoryFile *>(file); }

int32_t memClose(HostFile *) { return 0; }

int32_t memRead(HostFile *file, void *dest, uint32_t wanted, uint32_t *got)
{
    MemoryFile *f = self(file);
    uint32_t left = static_cast<uint32_t>(f->bytes->size()) - f->position;
    uint32_t count = wanted < left ? wanted : left;
    std::memcpy(dest, f->bytes->data() + f->position, count);
    f->position += count;
    *got = count;
    return 0;
}

int32_t memSeek(HostFile *file, int32_t origin, int32_t offset)
{
    MemoryFile *f = self(file);
    uint32_t size = static_cast<uint32_t>(f->bytes->size());
    uint32_t target = static_cast<uint32_t>(offset) + (origin == VW_SEEK_END ? size : 0);
    if (target > size)
        return 1;
    f->position = target;
    return 0;
}

int32_t memTell(HostFile *file, uint32_t *position)
{
    *position = self(file)->position;
    return 0;
}

// What the counting routines add up; reached through the user values.
struct Counts {
    uint64_t chars = 0;
    uint64_t breaks = 0;
    uint64_t settings = 0;
};

Counts *countsOf(uint32_t user1, uint32_t user2)
{
    return reinterpret_cast<Counts *>(static_cast<uintptr_t>((static_cast<uint64_t>(user2) << 32) | user1));
}

// The two routine shapes, each adding one to the field it is made for.
template <uint64_t Counts::*Field>
int32_t count1(uint32_t, uint32_t user1, uint32_t user2)
{
    ++(countsOf(user1, user2)->*Field);
    return 0;
}

template <uint64_t Counts::*Field>
int32_t count2(uint32_t, uint32_t, uint32_t user1, uint32_t user2)
{
    ++(countsOf(user1, user2)->*Field);
    return 0;
}

constexpr SoRoutine1 countChar = count1<&Counts::chars>;
constexpr SoRoutine2 countBreak = count2<&Counts::breaks>;

// One whole stream, as a host drives it: set up, open, read to the end.
Counts readLetter(const std::string &bytes)
{
    Counts counts;
    MemoryFile file{{memClose, memRead, nullptr, memSeek, memTell, nullptr, nullptr}, &bytes, 0};
    PclProc *proc = VwAllocProc();
    CharFile *chr = nullptr;
    VwLocalUp(&file.base, &chr, proc);
    VwSetSoRtn(SO_CHAR, reinterpret_cast<SoRoutine>(countChar), proc);
    VwSetSoRtn(SO_TAGGEDCHAR, reinterpret_cast<SoRoutine>(count2<&Counts::chars>), proc);
    VwSetSoRtn(SO_BREAK, reinterpret_cast<SoRoutine>(countBreak), proc);
    VwSetSoRtn(SO_SETTING_A, reinterpret_cast<SoRoutine>(count1<&Counts::settings>), proc);
    VwSetSoRtn(SO_SETTING_B, reinterpret_cast<SoRoutine>(count1<&Counts::settings>), proc);
    VwSetSoRtn(SO_SETTING_C, reinterpret_cast<SoRoutine>(count2<&Counts::settings>), proc);
    const auto where = reinterpret_cast<uintptr_t>(&counts);
    VwSetUser(static_cast<uint32_t>(where), static_cast<uint32_t>(static_cast<uint64_t>(where) >> 32), proc);
    FileInfo info;
    if (VwStreamOpen(chr, 0, 0, &info, proc) == 0)
        VwStreamRead(chr, proc);
    HostFile *host = nullptr;
    VwLocalDown(chr, &host, proc);
    VwFreeProc(proc);
    return counts;
}

// The same classification as the reader, with no routine calls: printable
// bytes, line feeds, and dots before any other text on their line.
struct Classes {
    uint64_t printable = 0;
    uint64_t lines = 0;
    uint64_t dots = 0;
};

Classes classify(const std::string &bytes)
{
    // Counts in locals, not in the escaping record: registers, not memory.
    uint64_t printable = 0, lines = 0, dots = 0;
    bool textSeen = false;
    for (unsigned char ch : bytes) {
        if (ch == '.' && !textSeen) {
            ++dots;
        } else if (ch >= ' ') {
            ++printable;
            textSeen = textSeen || ch != ' ';
        } else if (ch == '\n') {
            ++lines;
            textSeen = false;
        }
    }
    return {printable, lines, dots};
}

// The plain loop plus what the reader must add: one output routine call per
// printable byte and per line end, through pointers the compiler cannot see.
uint64_t classifyWithCalls(const std::string &bytes, const SoRoutine1 *charRoutine,
                           const SoRoutine2 *breakRoutine)
{
    Counts counts;
    const auto where = reinterpret_cast<uintptr_t>(&counts);
    const auto user1 = static_cast<uint32_t>(where);
    const auto user2 = static_cast<uint32_t>(static_cast<uint64_t>(where) >> 32);
    bool textSeen = false;
    for (unsigned char ch : bytes) {
        if (ch == '.' && !textSeen) {
            (*charRoutine)(ch, user1, user2);
        } else if (ch >= ' ') {
            (*charRoutine)(ch, user1, user2);
            textSeen = textSeen || ch != ' ';
        } else if (ch == '\n') {
            (*charRoutine)(' ', user1, user2);
            (*breakRoutine)(SO_BREAK_LINE, 0, user1, user2);
            textSeen = false;
        }
    }
    return counts.chars + counts.breaks;
}

void setRates(benchmark::State &state, uint64_t calls)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * letter().size()));
    state.counters["calls"] =
        benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsIterationInvariantRate);
}

// What a whole read must have sent, from the body's classes: every byte
// from 32 up once, one space and one break per line end, and at the end one
// space and two breaks.
bool readWholly(const Counts &counts)
{
    const std::string &bytes = letter();
    const Classes body = classify(bytes.substr(bytes.find('\n') + 1));
    return counts.breaks == body.lines + 2 && counts.chars == body.printable + body.dots + body.lines + 1;
}

void BM_StreamRead(benchmark::State &state)
{
    Counts counts;
    for (auto _ : state) {
        counts = readLetter(letter());
        benchmark::DoNotOptimize(counts);
    }
    if (!readWholly(counts))
        state.SkipWithError("the read did not deliver the whole letter");
    setRates(state, counts.chars + counts.breaks + counts.settings);
}
BENCHMARK(BM_StreamRead)->Unit(benchmark::kMillisecond);

void BM_PlainLoop(benchmark::State &state)
{
    for (auto _ : state) {
        Classes classes = classify(letter());
        benchmark::DoNotOptimize(classes);
    }
    setRates(state, 0);
}
BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMillisecond);

void BM_PlainLoopWithCalls(benchmark::State &state)
{
    SoRoutine1 charRoutine = countChar;
    SoRoutine2 breakRoutine = countBreak;
    benchmark::DoNotOptimize(charRoutine);
    benchmark::DoNotOptimize(breakRoutine);
    uint64_t calls = 0;
    for (auto _ : state) {
        calls = classifyWithCalls(letter(), &charRoutine, &breakRoutine);
        benchmark::DoNotOptimize(calls);
    }
    setRates(state, calls);
}
BENCHMARK(BM_PlainLoopWithCalls)->Unit(benchmark::kMillisecond);

// Console output as usual; keeps each benchmark's time (the median when
// repeated) to print the ratio of the read path to the plain loop.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal: the workflow's log stays plain text.
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred)
                continue;
            const std::string &name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians_[name] = run.GetAdjustedRealTime();
            else if (run.run_type == Run::RT_Iteration)
                singles_[name] = run.GetAdjustedRealTime();
        }
    }

    double time(const std::string &name) const
    {
        auto median = medians_.find(name);
        if (median != medians_.end())
            return median->second;
        auto single = singles_.find(name);
        return single != singles_.end() ? single->second : 0;
    }

private:
    std::map<std::string, double> medians_, singles_;
};

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double read = reporter.time("BM_StreamRead");
    const double plain = reporter.time("BM_PlainLoop");
    const double withCalls = reporter.time("BM_PlainLoopWithCalls");
    if (read > 0 && plain > 0 && withCalls > 0) {
        std::printf("read path / plain loop: %.2f (target at most 2)\n", read / plain);
        std::printf("plain loop with one call per character / plain loop: %.2f\n", withCalls / plain);
    }
    return 0;
}
