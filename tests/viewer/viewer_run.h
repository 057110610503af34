// SPDX-License-Identifier: MIT
// Runs programs (the built zavar-view above all) as a user would, with
// standard input, output and error captured, and writes fixture letters.
#ifndef ZAVAR_AVO_TESTS_VIEWER_RUN_H
#define ZAVAR_AVO_TESTS_VIEWER_RUN_H

#include <string>
#include <vector>

namespace viewer {

struct Result {
    std::string out;
    std::string err;
    int status = -1;  // the exit status, or 128 + the signal that ended it
};

struct RunOptions {
    std::string input;            // fed to standard input
    size_t closeOutputAfter = 0;  // non-zero: stop reading standard output then
    std::string outputPath;       // non-empty: standard output goes there
    // Changes to the environment: "NAME=value" sets, a bare "NAME" unsets.
    std::vector<std::string> environment;
};

// Options that only feed `input` to standard input.
RunOptions feeding(std::string input);

// Runs `argv` (argv[0] is searched in PATH) and waits for it.
Result run(const std::vector<std::string> &argv, const RunOptions &options = {});

// The built zavar-view, for scripts that run it themselves.
const char *viewerPath();
// Whether it runs under an emulator only, which view() adds to its command.
bool emulated();

// Runs the built zavar-view with `args`.
Result view(const std::vector<std::string> &args, const RunOptions &options = {});

// A letter: a header that sets the header number, then `body` as it stands.
std::string letter(const std::string &body, const std::string &number = "5");

// A fresh directory for fixture files, removed with its files at the end.
class FixtureDir {
public:
    FixtureDir();
    ~FixtureDir();
    FixtureDir(const FixtureDir &) = delete;
    FixtureDir &operator=(const FixtureDir &) = delete;

    // Writes `bytes` to the file `name` in the directory; returns its path.
    std::string write(const std::string &name, const std::string &bytes);
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// Splits text into its lines, each without its "\n".
std::vector<std::string> lines(const std::string &text);

}  // namespace viewer

#endif
