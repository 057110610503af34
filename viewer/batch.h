// SPDX-License-Identifier: MIT
// Batch conversion: the files and folders of one command, each input turned
// into its own output file under a directory, on several threads that share
// one loaded filter.
#ifndef ZAVAR_VIEW_BATCH_H
#define ZAVAR_VIEW_BATCH_H

#include <string>

#include "command_line.h"
#include "filter_loader.h"

namespace zavar::view {

// Converts each of `command`'s files into its own output file under its
// output directory, which is made when missing: each FILE, and with -r every
// regular file in the folders given, their layout kept.  An existing output
// is replaced only with --force, an input never.  Runs -j files at a time
// with a progress line on a terminal, names each failure with its reason,
// and ends with the line "N converted, M failed" on stderr.  Returns the
// exit status: 1 when any failed.
int convertAll(const Filter &filter, const CommandLine &command);

// What an output's name may stand for already.
enum class OutputMode {
    fresh,    // nothing: an existing file is EEXIST
    replace,  // a file, which the output replaces
    asNamed,  // anything, taken as the shell's '>' takes it (-o)
};

// Writes the output of `input` to `output` through a file that gets its name
// only when complete.  False, after a message, when either side failed.
bool convertToFile(const Filter &filter, const ViewOptions &options, const std::string &input,
                   const std::string &output, OutputMode mode);

}  // namespace zavar::view

#endif
