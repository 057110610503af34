// The options and files of one zavar-view command.
#ifndef ZAVAR_VIEW_COMMAND_LINE_H
#define ZAVAR_VIEW_COMMAND_LINE_H

#include <cstdio>
#include <string>
#include <vector>

#include "document.h"

namespace zavar::view {

struct CommandLine {
    ViewOptions view;
    bool info = false;
    bool help = false;
    bool version = false;
    std::string filterPath;  // empty: the default library
    std::vector<const char *> files;
};

// Parses argv into `command`; on a mistake returns false with a one-line
// reason in `error`.
bool parseCommandLine(int argc, char **argv, CommandLine &command, std::string &error);

void writeUsage(std::FILE *to);

}  // namespace zavar::view

#endif
