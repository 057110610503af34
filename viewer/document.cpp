// SPDX-License-Identifier: MIT
#include "document.h"

#include <atomic>
#include <cstdio>

#include "quote.h"

namespace zavar::view {
namespace {

const char *program = "zavar-view";
std::atomic<bool> progressShown{false};

}  // namespace

void setProgramName(const char *name) { program = name; }

void setProgressShown(bool shown) { progressShown = shown; }

void complain(const std::string &line)
{
    // One call per message, so messages from several threads never mix.
    std::fprintf(stderr, "%s%s: %s\n", progressShown ? "\r\033[K" : "", program, line.c_str());
}

void complain(const std::string &file, const std::string &why) { complain(convert::quoteName(file) + ": " + why); }

void complain(const convert::Result &result)
{
    if (result.outcome == convert::Outcome::noRoom)
        complain(convert::reason(result));
    else
        complain(result.path, convert::reason(result));
}

bool showFile(const Filter &filter, const std::string &name, const ViewOptions &options, DescriptorSink &out,
              const FileId *output)
{
    convert::Result result = convert::renderFile(filter, name, options, out, output);
    if (result.failed())
        complain(result);
    return !result.failed();
}

}  // namespace zavar::view
