// SPDX-License-Identifier: MIT
// Batch conversion: the files and folders of one command, each input turned
// into its own output file under a directory, on several threads that share
// one loaded filter.
#ifndef ZAVAR_VIEW_BATCH_H
#define ZAVAR_VIEW_BATCH_H

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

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

// One input and the file its output becomes.
struct Job {
    std::string input;
    std::string output;  // empty when the input was refused before it had one
    uintmax_t size = 0;  // the input's size, for the progress line
    std::string error;   // why it is refused; empty when it is to be converted
};

struct Plan {
    std::vector<Job> jobs;  // every file found, in order, refused ones with their error
    std::vector<std::pair<std::string, std::string>> messages;  // what and why, as refused
    unsigned failed = 0;    // inputs refused while planning
};

// Lists `command`'s files as convertAll does, without converting or
// writing a message: makes the output directory and the output folders,
// and refuses what may not be converted.
Plan planBatch(const CommandLine &command);

// Runs `convert` for each index below `count`, `threads` at a time.
void forEachJob(size_t count, unsigned threads, const std::function<void(size_t)> &convert);

// How many files to convert at a time for -j `jobs` (0: one per
// processor), within the limit of open files; 0, with why in `error`,
// when the limit leaves room for none.
unsigned batchThreads(unsigned jobs, std::string &error);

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
