// SPDX-License-Identifier: MIT
// Batch conversion as the command shows it: the conversion library's plan
// and jobs, with the messages, the progress line and the summary.
#ifndef ZAVAR_VIEW_BATCH_H
#define ZAVAR_VIEW_BATCH_H

#include <string>

#include "command_line.h"
#include "document.h"

namespace zavar::view {

// Converts each of `command`'s files into its own output file under its
// output directory, which is made when missing: each FILE, and with -r every
// regular file in the folders given, their layout kept.  An existing output
// is replaced only with --force and left as it is with --no-clobber, an
// input never.  Runs -j files at a time with a progress line on a terminal,
// names each failure with its reason, and ends with the line "N converted,
// M failed" (with -n: "N converted, S skipped, M failed") on stderr.
// Returns the exit status: 1 when any failed.
int convertAll(const Filter &filter, const CommandLine &command);

// Writes the output of the one input to `output` (-o), as the shell's '>'
// takes the name; false, after a message, when either side failed.
bool convertToFile(const Filter &filter, const ViewOptions &options, const std::string &input,
                   const std::string &output);

}  // namespace zavar::view

#endif
