// SPDX-License-Identifier: MIT
// One input through the renderer into a sink, and the messages about it.
#ifndef ZAVAR_VIEW_DOCUMENT_H
#define ZAVAR_VIEW_DOCUMENT_H

#include <compare>
#include <string>
#include <sys/stat.h>

#include "command_line.h"
#include "descriptor_sink.h"
#include "filter_loader.h"

namespace zavar::view {

// A file as the system knows it, whatever its names.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    auto operator<=>(const FileId &) const = default;
};

inline FileId fileId(const struct stat &status) { return {status.st_dev, status.st_ino}; }

// Shows the file `name` ("-" is standard input) into `out`.  An input that
// is the regular file `output`, when given, is refused: it would be read
// while it grows.  Returns false, after a message, when the input cannot be
// shown; a failed output is the caller's to report.
bool showFile(const Filter &filter, const std::string &name, const ViewOptions &options, DescriptorSink &out,
              const FileId *output);

// "cp852 0.97, next cp437 0.03": what a detection found.
std::string describe(const detect::Detection &found);

// Finds the code page of the file `name` ("-" is standard input) from the
// sample of its text without rendering it, as the line "NAME: describe()"
// with its newline.  False, after a message, when it is no letter or
// cannot be read.
bool detectFile(const Filter &filter, const std::string &name, const detect::Detector &detector, std::string &line);

// Every message starts with the program's name, as it was run.
void setProgramName(const char *name);
// Writes "NAME: FILE: WHY" on stderr, the file's name quoted as coreutils
// quotes it.
void complain(const std::string &file, const std::string &why);
// Writes "NAME: LINE" on stderr.
void complain(const std::string &line);
// Whether a progress line stands on stderr, to be cleared before a message.
void setProgressShown(bool shown);

// While one stands, the messages of its thread are kept in it instead of
// written on stderr: for hosts that return them rather than print them.
class CaughtMessages {
public:
    CaughtMessages();
    ~CaughtMessages();
    CaughtMessages(const CaughtMessages &) = delete;
    CaughtMessages &operator=(const CaughtMessages &) = delete;

    // The first message: what it named ("" for none) and why.
    std::string what, why;

private:
    CaughtMessages *outer_;
};

}  // namespace zavar::view

#endif
