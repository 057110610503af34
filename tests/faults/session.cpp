// SPDX-License-Identifier: MIT
#include "session.h"

namespace faults {

Session::Session(std::string bytes, uint32_t readLimit) : file(std::move(bytes)), proc_(VwAllocProc())
{
    file.readLimit = readLimit;
    VwLocalUp(file.host(), &chr_, proc_);
    rec_.attach(proc_);
}

Session::~Session()
{
    HostFile *host = nullptr;
    // This call still takes proc_, so VwFreeProc comes after it.
    VwLocalDown(chr_, &host, proc_);
    VwFreeProc(proc_);
}

void Session::flush(Transcript &out)
{
    for (const std::string &line : rec_.lines())
        out.push_back(line);
    // Cleared so that the next read adds only its own calls.
    rec_.calls.clear();
}

void Session::open(Transcript &out)
{
    out.push_back("open " + std::to_string(VwStreamOpen(chr_, 0, 0, &info_, proc_)));
}

void Session::read(Transcript &out, bool stopAtBreak)
{
    // Answer 1 ends the read at its first break; 0 lets it run on to the end.
    rec_.onBreak = [stopAtBreak](uint32_t) { return stopAtBreak ? 1 : 0; };
    int32_t result = VwStreamRead(chr_, proc_);
    // The output calls go in before a nonzero result; a result of 0 adds no line.
    flush(out);
    if (result != 0)
        out.push_back("read " + std::to_string(result));
}

void Session::seek(Transcript &out, uint32_t position)
{
    // With 4 host seeks before and 6 after, the pair (4, 6) marks seeks 5 and 6; equal numbers
    // mean there was none.
    int before = file.counts[fake::HostCall::Seek];
    out.push_back("seek " + std::to_string(VwStreamSeek(chr_, &position)));
    seekSpans.emplace_back(before, file.counts[fake::HostCall::Seek]);
}

uint32_t Session::position() const
{
    uint32_t position = 0;
    VwStreamTell(chr_, &position);
    return position;
}

}  // namespace faults
