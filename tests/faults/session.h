// SPDX-License-Identifier: MIT
// A host session over one memory file that writes everything the host sees
// (results, positions, output calls) into a transcript in the same form as
// the reference model, and the host behaviours the fault tests replay on
// both.
#ifndef ZAVAR_AVO_TESTS_FAULTS_SESSION_H
#define ZAVAR_AVO_TESTS_FAULTS_SESSION_H

#include <utility>
#include <vector>

#include "fake_host.h"
#include "letter_model.h"

namespace faults {

using model::Transcript;

class Session {
public:
    explicit Session(std::string bytes, uint32_t readLimit = UINT32_MAX);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    void open(Transcript &out);
    void read(Transcript &out, bool stopAtBreak);
    void tell(Transcript &out) const { out.push_back("tell " + std::to_string(position())); }
    void seek(Transcript &out, uint32_t position);
    uint32_t position() const;

    fake::MemoryFile file;
    // Host seeks made inside each seek(): numbers first+1 to last.
    std::vector<std::pair<int, int>> seekSpans;

private:
    void flush(Transcript &out);

    fake::Recorder rec_;
    PclProc *proc_;
    CharFile *chr_ = nullptr;
    FileInfo info_{};
};

// Opens and reads to the end in three read calls, breaks answered 0.
template <class Reader> Transcript readThrough(Reader &r)
{
    Transcript t;
    r.open(t);
    for (int i = 0; i < 3; ++i) {
        r.read(t, false);
        r.tell(t);
    }
    return t;
}

// Reads line by line to the end, remembering where each line started, then
// goes back to every place, last first, and reads its line again.
template <class Reader> Transcript revisit(Reader &r, size_t size)
{
    Transcript t;
    r.open(t);
    std::vector<uint32_t> marks;
    do {
        marks.push_back(r.position());
        r.tell(t);
        r.read(t, true);
    } while (marks.back() <= size);
    for (auto mark = marks.rbegin(); mark != marks.rend(); ++mark) {
        r.seek(t, *mark);
        r.read(t, true);
        r.tell(t);
    }
    return t;
}

}  // namespace faults

#endif
