// SPDX-License-Identifier: MIT
// Every allocation failing in turn: each entry point that allocates gives
// its null or -1 result, leaves the host file as it should, and nothing
// taken is leaked; with no failure left the work completes.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "failing_malloc.h"
#include "pclproc.h"
#include "session.h"

namespace {

using fake::HostCall;
using model::Transcript;

const std::string kLetter = "X;5,Y\r\nHi\r\n .FO x\r\nok";

bool routinesReset(const PclProc *proc)
{
    for (SoRoutine routine : proc->outputRoutines)
        if (!fake::isPlaceholder(routine))
            return false;
    return true;
}

// The output calls of one read call of the letter.
Transcript modelRead()
{
    model::Letter m(kLetter);
    Transcript t;
    m.open(t);
    t.clear();
    m.read(t, false);
    return t;
}

// A whole stream as the host drives it, stopping where a null result
// leaves it nothing to go on with.
std::string wholeStream()
{
    fake::MemoryFile file(kLetter);
    PclProc *proc = VwAllocProc();
    if (proc == nullptr)
        return "no record";
    fake::Recorder rec;
    rec.attach(proc);  // lost again by VwLocalUp
    CharFile *chr = nullptr;
    VwLocalUp(file.host(), &chr, proc);
    if (chr == nullptr) {
        std::string outcome = "no reader";
        outcome += routinesReset(proc) ? ", routines reset" : ", routines kept";
        outcome += file.calls.empty() ? ", host file untouched" : ", host file used";
        VwFreeProc(proc);
        return outcome;
    }
    rec.attach(proc);
    FileInfo info{};
    VwStreamOpen(chr, 0, 0, &info, proc);
    VwStreamRead(chr, proc);
    HostFile *host = nullptr;
    VwLocalDown(chr, &host, proc);
    VwFreeProc(proc);
    return std::string(rec.lines() == modelRead() ? "read as the model" : "read wrong") +
           (host == file.host() ? ", host file back" : ", host file lost");
}

// A reader of its own, then a second one beside it.
std::string readers()
{
    fake::MemoryFile file(kLetter), sibling("A;1,\nsibling\n");
    CharFile *chr = VwBlockToChar(file.host());
    if (chr == nullptr)
        return std::string("no reader") + (file.calls.empty() ? ", host file untouched" : ", host file used");
    fake::MemoryFile::onOpen = [&sibling](HostFile **opened, int32_t, const void *, int32_t) {
        *opened = sibling.host();
        return 0;
    };
    CharFile *second = VwCharBlockOpen(chr, "dir/sibling.ltr", 0);
    fake::MemoryFile::onOpen = nullptr;
    std::string outcome;
    if (second == VW_BAD_CHARFILE) {
        outcome = "no sibling reader";
    } else {
        outcome = "sibling reader";
        VwCharBlockClose(second);
    }
    outcome += sibling.calls == std::vector<fake::HostCall>{{HostCall::Close}} ? ", sibling closed" : ", sibling open";
    VwCharToBlock(chr);
    return outcome;
}

std::string zeroedBlock()
{
    constexpr uint32_t size = 4096;
    std::unique_ptr<unsigned char, void (*)(void *)> block(static_cast<unsigned char *>(SUAlloc(size, 0)), std::free);
    if (!block)
        return "null";
    for (uint32_t i = 0; i < size; ++i)
        if (block.get()[i] != 0)
            return "not cleared";
    return "cleared";
}

struct Case {
    const char *name;
    std::function<std::string()> run;
    // What the host sees when the k-th allocation fails, k from 1; the last
    // entry is the outcome once no allocation fails.
    std::vector<std::string> outcomes;
};

TEST(OutOfMemory, EachAllocationFailingInTurn)
{
    const Case cases[] = {
        {"stream", wholeStream,
         {"no record", "no reader, routines reset, host file untouched", "read as the model, host file back"}},
        {"readers", readers, {"no reader, host file untouched", "no sibling reader, sibling closed", "sibling reader, sibling closed"}},
        {"SUAlloc", zeroedBlock, {"null", "cleared"}},
    };
    for (const Case &c : cases)
        for (size_t k = 1; k <= c.outcomes.size(); ++k) {
            SCOPED_TRACE(std::string(c.name) + ", allocation " + std::to_string(k) + " failing");
            const long live = oom::blocksLive();
            oom::failAllocation(static_cast<long>(k));
            const std::string outcome = c.run();
            const long asked = oom::allocationsAsked();
            oom::failAllocation(0);
            EXPECT_EQ(outcome, c.outcomes[k - 1]);
            EXPECT_EQ(oom::blocksLive(), live) << "blocks leaked";
            // Stops at the failure; with none, asks exactly once per entry.
            EXPECT_EQ(asked, static_cast<long>(std::min(k, c.outcomes.size() - 1)));
        }
}

}  // namespace
