// SPDX-License-Identifier: MIT
// The text a detection looks at: the first sampleLimit bytes that the
// filter hands to output routines 1 and 2, read through a file that keeps
// the bytes it read, so that the letter is then rendered from its start
// without reading them twice: a pipe or a stream can be detected too.
#ifndef ZAVAR_DETECT_SAMPLE_H
#define ZAVAR_DETECT_SAMPLE_H

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "detect.h"
#include "entry_points.h"
#include "render.h"

namespace zavar::detect {

// The most bytes of the file the sample reads, whatever its text: a letter
// of control bytes or of one endless line ends its sample here.
inline constexpr uint32_t sampleInputLimit = 256 * 1024;

class SampledLetter {
public:
    // Reads the sample of the letter that `host` holds from where it
    // stands.  The caller keeps `host` and closes it after this.
    SampledLetter(const render::EntryPoints &filter, HostFile *host);
    SampledLetter(const SampledLetter &) = delete;
    SampledLetter &operator=(const SampledLetter &) = delete;

    // The text bytes sampled, each line ended by a space.
    std::span<const unsigned char> text() const;
    // Whether the filter took it for a letter: a whole header was read.
    bool isLetter() const { return letter_; }

    // The letter again from its start, for the renderer: the bytes the
    // sample read come from memory, the rest from the caller's file.
    HostFile *host() { return &record_.base; }

    struct Record {
        HostFile base;
        SampledLetter *self;
    };

private:
    static int32_t close(HostFile *);
    static int32_t read(HostFile *, void *, uint32_t, uint32_t *);
    static int32_t seek(HostFile *, int32_t, int32_t);
    static int32_t tell(HostFile *, uint32_t *);
    static int32_t open(HostFile **, int32_t, const void *, int32_t);
    int32_t seekTo(uint32_t target);

    Record record_;
    HostFile *inner_;
    std::string kept_;        // the file's bytes from start_ on, as read
    std::unique_ptr<unsigned char[]> text_;  // the sample: sampleLimit bytes of room
    unsigned char *textAt_;   // where its next byte goes
    unsigned char *textEnd_;  // the end of its room
    uint32_t start_ = 0;      // the file's position when the sample began
    uint32_t position_ = 0;   // this file's position
    uint32_t innerAt_ = 0;    // where the caller's file stands
    bool sampling_ = true;    // reads stop at sampleInputLimit
    bool letter_ = false;

    friend struct SampleRoutines;
};

// Renders the letter that `host` holds, as renderLetter does, in the page
// that `detector` finds for its sample instead of options.codePage; what it
// found, as much as `answer` asks for, goes to `found` when given.
render::Status renderDetected(const render::EntryPoints &filter, HostFile *host, render::Options options,
                              const Detector &detector, render::Sink &sink, Detection *found = nullptr,
                              Answer answer = Answer::confidence);

}  // namespace zavar::detect

#endif
