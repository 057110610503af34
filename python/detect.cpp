// SPDX-License-Identifier: MIT
// detect(): the code page of a letter from the sample of its text, as
// zavar-view --detect finds it, and the detector that charset="auto" uses.
#include "native.h"
#include "sample.h"
#include "source.h"

namespace zavar::py {
namespace {

// (charset, confidence, ((charset, confidence), ...)) for `source`.
pb::tuple detectSource(pb::handle source)
{
    Source src(source.ptr());
    detect::Detection found;
    bool letter;
    {
        pb::gil_scoped_release unlocked;
        detect::SampledLetter sampled(filter().entry, src.host());
        letter = sampled.isLetter();
        found = detector().detect(sampled.text());
    }
    src.raiseIfFailed();
    if (!letter)
        notALetter(describe(source));
    pb::list candidates;
    for (const detect::Candidate &c : found.candidates)
        candidates.append(pb::make_tuple(c.charset, c.confidence));
    return pb::make_tuple(found.charset, found.confidence, pb::tuple(candidates));
}

}  // namespace

const detect::Detector &detector()
{
    static const detect::Detector shared;
    return shared;
}

void bindDetect(pb::module_ &m) { m.def("detect", &detectSource, pb::arg("source")); }

}  // namespace zavar::py
