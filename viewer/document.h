// SPDX-License-Identifier: MIT
// One input through the renderer into a sink, and the messages about it.
#ifndef ZAVAR_VIEW_DOCUMENT_H
#define ZAVAR_VIEW_DOCUMENT_H

#include <string>

#include "command_line.h"
#include "convert.h"
#include "descriptor_sink.h"

namespace zavar::view {

using convert::FileId;
using convert::Filter;
using convert::fileId;

// Shows the file `name` ("-" is standard input) into `out`.  An input that
// is the regular file `output`, when given, is refused: it would be read
// while it grows.  Returns false, after a message, when the input cannot be
// shown; a failed output is the caller's to report.
bool showFile(const Filter &filter, const std::string &name, const ViewOptions &options, DescriptorSink &out,
              const FileId *output);

// What the options' renderings need beyond them: the detector, the PDF's
// resources.
convert::Services servicesOf(const ViewOptions &options);

// With --verbose and --charset auto: "NAME: describe()" of the page found
// for the file `name`, on stderr.
void noteDetected(const std::string &name, const convert::Result &result);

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
// Writes the message of a result that failed: its path and reason.
void complain(const convert::Result &result);
// Whether a progress line stands on stderr, to be cleared before a message.
void setProgressShown(bool shown);

}  // namespace zavar::view

#endif
