// SPDX-License-Identifier: MIT
#include "document.h"

#include <atomic>
#include <cstdio>

#include "quote.h"

namespace zavar::view {
namespace {

// Only the pointer is kept, so a name passed to setProgramName must outlive every later message.
const char *program = "zavar-view";
// Atomic, since complain reads it from whichever thread has a message while another may be setting
// it.
std::atomic<bool> progressShown{false};

}  // namespace

void setProgramName(const char *name) { program = name; }

void setProgressShown(bool shown) { progressShown = shown; }

// The detector and PDF pointers are borrowed from the shared_ptrs in options, so options must
// outlive their use; one that is not set gives null.
convert::Services servicesOf(const ViewOptions &options)
{
    // -v names each page found and how sure.
    return {options.detector.get(), options.pdf.get(),
            options.verbose ? detect::Answer::confidence : detect::Answer::page};
}

void complain(const std::string &line)
{
    // One call per message, so messages from several threads never mix.
    std::fprintf(stderr, "%s%s: %s\n", progressShown ? "\r\033[K" : "", program, line.c_str());
}

void noteDetected(const std::string &name, const convert::Result &result)
{
    // A result without a detected charset gives no line.
    if (!result.detected.charset.empty())
        complain(convert::quoteName(name) + ": " + describe(result.detected));
}

void complain(const std::string &file, const std::string &why) { complain(convert::quoteName(file) + ": " + why); }

void complain(const convert::Result &result)
{
    // noRoom is reported by its reason alone, without the path.
    if (result.outcome == convert::Outcome::noRoom)
        complain(convert::reason(result));
    else
        complain(result.path, convert::reason(result));
}

bool showFile(const Filter &filter, const std::string &name, const ViewOptions &options, DescriptorSink &out,
              const FileId *output)
{
    convert::Result result =
        convert::renderFile(filter, name, options, out, output, servicesOf(options));
    if (result.failed())
        complain(result);
    else if (options.verbose)
        noteDetected(name, result);
    return !result.failed();
}

std::string describe(const detect::Detection &found)
{
    char line[160];
    // The first candidate is taken to be the found page, so the runner-up is the second; with a
    // single one the line ends in "next none 0.00".
    const detect::Candidate *next = found.candidates.size() > 1 ? &found.candidates[1] : nullptr;
    std::snprintf(line, sizeof line, "%s %.2f, next %s %.2f", found.charset.c_str(), found.confidence,
                  next != nullptr ? next->charset.c_str() : "none", next != nullptr ? next->confidence : 0.0);
    return line;
}

bool detectFile(const Filter &filter, const std::string &name, const detect::Detector &detector, std::string &line)
{
    convert::Result result = convert::detectFile(filter, name, detector);
    if (result.failed()) {
        complain(result);
        return false;
    }
    // line is set only on success; a failed result leaves the caller's string as it was.
    line = convert::quoteName(name) + ": " + describe(result.detected) + "\n";
    return true;
}

}  // namespace zavar::view
