// SPDX-License-Identifier: MIT
// A cross build, whose target has no fonts, fontconfig or HarfBuzz to link:
// the PDF format is refused when its resources are asked for, so nothing
// is ever rendered through it.
#include "pdf.h"

namespace zavar::pdf {
namespace {

constexpr const char *kMissing = "this build of zavar_avo has no PDF writer (built without its libraries)";

}  // namespace

bool findPaper(std::string_view, Paper &, std::string &error)
{
    error = kMissing;
    return false;
}

bool validLanguage(std::string_view tag) { return !tag.empty(); }

bool loadResources(const render::CodePage &, const Paper &, std::string_view, Resources &, std::string &error)
{
    error = kMissing;
    return false;
}

bool PageResources::load(const render::CodePage &, const Paper &, std::string_view, std::string &error)
{
    error = kMissing;
    return false;
}

const Resources *PageResources::forPage(const render::CodePage &, std::string &error) const
{
    error = kMissing;
    return nullptr;
}

render::Status renderPdf(const render::EntryPoints &, const Letter &, const render::Options &, const Resources &,
                         render::Sink &)
{
    // Unreachable: no Resources can be loaded for it.
    return render::Status::outputFailed;
}

}  // namespace zavar::pdf
