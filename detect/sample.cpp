// SPDX-License-Identifier: MIT
// The sample is read by a stream of its own whose routines keep the text
// bytes and stop the read once enough are kept; the renderer's stream then
// starts again at the beginning of the kept bytes.
#include "sample.h"

#include <algorithm>
#include <cstring>

#include "detect.h"

namespace zavar::detect {

// Runs the filter over the letter once to gather its text bytes, while a wrapper around the
// caller's file remembers the input it hands out. The constructor does that entire pass and
// rewinds, so host() then serves the remembered bytes first and the caller's file after them.
// renderDetected fixes the order: sample, detect, render. The static file callbacks and output
// routines reach the shared state through a pointer to the SampledLetter, which therefore has to
// stay where it was built.
struct SampleRoutines {
    // The filter carries user data as two 32-bit words, so the constructor splits the object's
    // address and this joins it again: high 0x7f12 and low 0x34567890 give 0x7f1234567890.
    static SampledLetter &of(uint32_t low, uint32_t high)
    {
        return *reinterpret_cast<SampledLetter *>(uintptr_t((uint64_t(high) << 32) | low));
    }
    // Called once per character of the letter: one check, one store.
    static int32_t keep(uint32_t c, uint32_t u1, uint32_t u2)
    {
        SampledLetter &s = of(u1, u2);
        // Once the buffer is full, the rest of the line is dropped here; the read goes on until
        // lineBreak sees the same condition.
        if (s.textAt_ != s.textEnd_)
            *s.textAt_++ = static_cast<unsigned char>(c);
        return 0;
    }
    static int32_t keepTagged(uint32_t c, uint32_t, uint32_t u1, uint32_t u2) { return keep(c, u1, u2); }
    // Ends the read once the sample is full.
    static int32_t lineBreak(uint32_t, uint32_t, uint32_t u1, uint32_t u2)
    {
        const SampledLetter &s = of(u1, u2);
        return s.textAt_ == s.textEnd_ ? 1 : 0;
    }
    // Two versions, because the routines they stand in for differ in how many arguments they take;
    // 0 lets the read go on.
    static int32_t ignore1(uint32_t, uint32_t, uint32_t) { return 0; }
    static int32_t ignore2(uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }
};

namespace {

template <typename Fn>
SoRoutine so(Fn fn)
{
    return reinterpret_cast<SoRoutine>(fn);
}

}  // namespace

// The buffer pointers are taken from text_, so it must stay declared before them: members are
// initialised in declaration order.
SampledLetter::SampledLetter(const render::EntryPoints &filter, HostFile *host)
    : record_{{close, read, nullptr, seek, tell, nullptr, open}, this}, inner_(host),
      text_(new unsigned char[sampleLimit]), textAt_(text_.get()), textEnd_(text_.get() + sampleLimit)
{
    if (host->xTell(host, &start_) != 0)
        start_ = 0;
    // With the three positions equal, the first read needs no seek, which a pipe could not do.
    position_ = innerAt_ = start_;
    PclProc *proc = filter.allocProc();
    if (proc == nullptr)
        return;  // the renderer meets the same lack and says so
    CharFile *reader = nullptr;
    filter.localUp(this->host(), &reader, proc);
    if (reader != nullptr) {
        const std::pair<int16_t, SoRoutine> routines[] = {
            {SO_CHAR, so(SampleRoutines::keep)},          {SO_TAGGEDCHAR, so(SampleRoutines::keepTagged)},
            {SO_SETTING_B, so(SampleRoutines::ignore1)},  {SO_SETTING_A, so(SampleRoutines::ignore1)},
            {SO_SETTING_C, so(SampleRoutines::ignore2)},  {SO_BREAK, so(SampleRoutines::lineBreak)},
            {SO_SECTION, so(SampleRoutines::ignore1)}};
        for (const auto &[number, routine] : routines)
            filter.setSoRtn(number, routine, proc);
        const uint64_t bits = reinterpret_cast<uintptr_t>(this);
        filter.setUser(uint32_t(bits), uint32_t(bits >> 32), proc);
        FileInfo info = {};
        letter_ = filter.streamOpen(reader, 0, 0, &info, proc) != -1;
        if (letter_) {
            filter.streamSection(reader, proc);
            filter.streamRead(reader, proc);
        }
        filter.streamClose(0, 0);
        HostFile *given = nullptr;
        filter.localDown(reader, &given, proc);
    }
    filter.freeProc(proc);
    // From here on reads pass the input limit and are no longer kept. Only position_ goes back;
    // innerAt_ still tells where the caller's file really stands.
    sampling_ = false;
    position_ = start_;
}

std::span<const unsigned char> SampledLetter::text() const
{
    return {text_.get(), size_t(textAt_ - text_.get())};
}

int32_t SampledLetter::close(HostFile *) { return 0; }  // the caller's file stays the caller's

int32_t SampledLetter::read(HostFile *file, void *dest, uint32_t wanted, uint32_t *got)
{
    SampledLetter &s = *reinterpret_cast<Record *>(file)->self;
    const uint32_t keptEnd = s.start_ + uint32_t(s.kept_.size());
    if (s.position_ >= s.start_ && s.position_ < keptEnd) {
        // A read that crosses the end of the kept bytes comes back short: with start_ 100 and 4096
        // bytes kept, asking for 512 at 4000 gives 196, and the next call goes to the file.
        const uint32_t n = std::min(wanted, keptEnd - s.position_);
        std::memcpy(dest, s.kept_.data() + (s.position_ - s.start_), n);
        s.position_ += n;
        *got = n;
        return 0;
    }
    if (s.sampling_) {
        if (s.kept_.size() >= sampleInputLimit) {
            *got = 0;  // the sample ends here, as if the letter did
            return 0;
        }
        // Trimmed so that kept_ cannot outgrow the limit: with 262000 bytes kept, a request for
        // 4096 becomes 144.
        wanted = std::min<uint32_t>(wanted, sampleInputLimit - uint32_t(s.kept_.size()));
    }
    if (s.innerAt_ != s.position_) {
        if (s.inner_->xSeek(s.inner_, VW_SEEK_SET, int32_t(s.position_)) != 0)
            return 1;
        s.innerAt_ = s.position_;
    }
    uint32_t n = 0;
    if (s.inner_->xRead(s.inner_, dest, wanted, &n) != 0)
        return 1;
    // Appending only where kept_ ends leaves it without gaps, so an index into it is always
    // position minus start_.
    if (s.sampling_ && s.position_ == keptEnd)
        s.kept_.append(static_cast<const char *>(dest), n);
    s.position_ += n;
    s.innerAt_ = s.position_;
    *got = n;
    return 0;
}

// Moves position_ alone where it can and leaves read to bring the caller's file into step. A
// failed seek changes neither position.
int32_t SampledLetter::seekTo(uint32_t target)
{
    // Within what was kept, or where the caller's file stands, nothing
    // needs to move.
    if ((target >= start_ && target <= start_ + kept_.size()) || target == innerAt_) {
        position_ = target;
        return 0;
    }
    if (inner_->xSeek(inner_, VW_SEEK_SET, int32_t(target)) != 0)
        return 1;
    position_ = innerAt_ = target;
    return 0;
}

int32_t SampledLetter::seek(HostFile *file, int32_t origin, int32_t offset)
{
    SampledLetter &s = *reinterpret_cast<Record *>(file)->self;
    if (origin == VW_SEEK_SET)
        return s.seekTo(uint32_t(offset));
    if (origin == VW_SEEK_CUR)
        return s.seekTo(uint32_t(int64_t(s.position_) + offset));
    // Only the caller's file knows where its end is, so it is moved at once and then asked for its
    // position.
    if (origin != VW_SEEK_END || s.inner_->xSeek(s.inner_, origin, offset) != 0)
        return 1;
    uint32_t at = 0;
    if (s.inner_->xTell(s.inner_, &at) != 0)
        return 1;
    s.position_ = s.innerAt_ = at;
    return 0;
}

int32_t SampledLetter::tell(HostFile *file, uint32_t *position)
{
    *position = reinterpret_cast<Record *>(file)->self->position_;
    return 0;
}

// A sibling opened beside this file is opened beside the caller's.
int32_t SampledLetter::open(HostFile **opened, int32_t specType, const void *spec, int32_t flags)
{
    if (specType != VW_SPEC_SIBLING)
        return 1;
    SiblingSpec sibling = *static_cast<const SiblingSpec *>(spec);
    // Comparing the callback shows that the reference is one of these wrappers, before the cast to
    // Record relies on it.
    if (sibling.reference == nullptr || sibling.reference->xOpen != open)
        return 1;
    HostFile *inner = reinterpret_cast<Record *>(sibling.reference)->self->inner_;
    sibling.reference = inner;
    return inner->xOpen != nullptr ? inner->xOpen(opened, specType, &sibling, flags) : 1;
}

// Without `found`, only the page is worked out. The page chosen belongs to the detector, so the
// pointer in `options` still holds after the detection is moved out; with no page, the caller's
// own codePage stands.
render::Status renderDetected(const render::EntryPoints &filter, HostFile *host, render::Options options,
                              const Detector &detector, render::Sink &sink, Detection *found, Answer answer)
{
    SampledLetter sampled(filter, host);
    Detection detection = detector.detect(sampled.text(), found != nullptr ? answer : Answer::page);
    if (detection.page != nullptr)
        options.codePage = detection.page;
    if (found != nullptr)
        *found = std::move(detection);
    return render::renderLetter(filter, sampled.host(), options, sink);
}

}  // namespace zavar::detect
