// SPDX-License-Identifier: MIT
// An output file that appears under its name only once it is complete: it
// is written unnamed (or under a temporary name) in its directory and given
// its name at the end, so a failure or a kill leaves no half file behind.
#ifndef ZAVAR_CONVERT_OUTPUT_FILE_H
#define ZAVAR_CONVERT_OUTPUT_FILE_H

#include <csignal>
#include <string>

namespace zavar::convert {

// The signals that end a program, which are held back while a temporary
// file is made and listed, so that no kill comes between the two.
inline constexpr int endingSignals[] = {SIGHUP, SIGINT, SIGTERM};

// Removes the temporary files of the outputs being written now: for the
// handler of a program that owns its ending signals, as the viewer does.
// Async-signal-safe; nothing else of this library touches signals.
void removeTemporaries();

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();  // discards the file unless commit() named it
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // Starts the file that is to become `path`, in the directory of `path`,
    // which must exist.  A regular file it is to replace lends it its
    // permission bits (and, to root, its owner and group).  False with
    // errno set when it cannot be created.
    bool create(const std::string &path);
    // Starts the output that the shell's `>` would write for `path`: a
    // symbolic link is followed, a device or FIFO is written into as it
    // is, anything else is a new file as create() makes it; a folder, or a
    // name ending in '/', is EISDIR.
    bool createAsNamed(const std::string &path);
    // The descriptor to write to (close-on-exec), or -1 before create().
    int fd() const { return fd_; }

    // Closes the file and gives it its name; an existing file of that name
    // is replaced only when `replace`, else errno is EEXIST.  A file whose
    // close fails is never named.  False with errno set on failure, and the
    // file is discarded.
    bool commit(bool replace);

private:
    bool closeChecked();
    bool giveName(const std::string &entry, bool replace);
    bool nameTemporary();
    void keepOwnership(const std::string &entry);
    void forgetTemporary();
    void discard();

    std::string path_;
    std::string dir_;       // the directory part of path_, "." when none
    std::string tempName_;  // the temporary entry in dir_, empty when unnamed
    int dirFd_ = -1;
    int fd_ = -1;
    int slot_ = -1;         // where tempName_ is listed for the signal handler
    bool direct_ = false;   // fd_ is the special file path_ itself
    bool fresh_ = false;    // path_ named nothing: replaces nothing at commit()
};

}  // namespace zavar::convert

#endif
