// SPDX-License-Identifier: MIT
// The options and files of one zavar-view command, read with getopt_long(3)
// as GNU tools read theirs.
#ifndef ZAVAR_VIEW_COMMAND_LINE_H
#define ZAVAR_VIEW_COMMAND_LINE_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "detect.h"
#include "options.h"
#include "pdf.h"

namespace zavar::view {

// How each letter is rendered: the code page from --charset, cp437 unless
// it says.
struct ViewOptions : render::Settings {
    // --charset auto: each letter in the page found from its text.
    std::shared_ptr<const detect::Detector> detector;
    bool verbose = false;  // -v: name each page found on stderr
    // PDF only: the paper named by --paper (libpaper's default when empty),
    // --lang, and the profile and the code page's fonts, loaded once before
    // the first file (with --charset auto, each other page's on first use).
    std::string paper;
    std::string language = "und";
    std::shared_ptr<const pdf::PageResources> pdf;
};

// Loads options.pdf for a PDF format; false with the reason in `error`.
bool loadPdfResources(ViewOptions &options, std::string &error);

struct CommandLine {
    ViewOptions view;
    bool info = false;
    bool help = false;
    bool version = false;
    bool recursive = false;
    bool quiet = false;
    bool force = false;
    bool noClobber = false;  // -n: existing outputs in DIR are kept and counted as skipped
    bool detect = false;     // --detect: name each FILE's code page, render nothing
    std::string filterPath;  // empty: the default library
    std::string outputFile;  // -o: the one input's output; "-" or empty: stdout
    std::string outputDir;   // -O: one output per input there; empty: none
    uint32_t jobs = 0;       // -j; 0: the default for where output goes
    std::vector<std::string> files;  // "-" when none was given
};

// The program's name for messages: the last component of argv[0].
const char *programName(const char *argv0);

// Parses argv into `command`.  On a mistake returns false; the message is
// then in `error`, or was already written by getopt_long when `error` is
// empty.  Either way it is a usage error.
bool parseCommandLine(int argc, char **argv, CommandLine &command, std::string &error);

// The --help text, for the program called `name`.
void writeHelp(std::FILE *to, const char *name);
// The --version text.
void writeVersion(std::FILE *to);

}  // namespace zavar::view

#endif
