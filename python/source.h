// SPDX-License-Identifier: MIT
// What a letter is read from: a path, the letter's own bytes, or a binary
// file object, each as a HostFile the filter reads with the GIL released.
#ifndef ZAVAR_PY_SOURCE_H
#define ZAVAR_PY_SOURCE_H

#include <Python.h>

#include <cstdint>
#include <memory>
#include <ctime>
#include <string>

#include "zavar_avo.h"

namespace zavar::py {

class Source {
public:
    // Takes `source` as the caller gave it.  With the GIL held; raises
    // TypeError for a source of the wrong kind or a buffer of items other
    // than bytes, OSError for a path that does not open or a letter of
    // 4 GiB or more (EFBIG), and KeyboardInterrupt for Ctrl-C while a FIFO
    // waits for its writer (as a pybind11 error_already_set).
    explicit Source(PyObject *source);
    ~Source();  // with the GIL held
    Source(const Source &) = delete;
    Source &operator=(const Source &) = delete;

    // The file the filter reads.  Every read on the main thread checks
    // for signals now and then, and a pending one ends the reading.
    HostFile *host() { return &guard_.base; }

    // With the GIL held: raises what stopped the reading early, if anything:
    // an exception of the file object or a signal handler (KeyboardInterrupt),
    // or a failed read as OSError with errno and the file's name.
    void raiseIfFailed();

    // The file's own name without its folders, as the viewer titles HTML;
    // empty for bytes and nameless file objects.
    const std::string &title() const { return title_; }
    // The modification time of the file at a path; -1 for other sources.
    std::time_t modified() const;
    // Whether the reading ended early: a failed read, an exception, a signal.
    bool readFailed() const { return readError_ != 0 || stopped(); }
    // The letter's size when known, else 0: room to reserve for its text.
    uint64_t sizeHint() const { return sizeHint_; }

    struct Guard {
        HostFile base;  // first: the filter sees only the seven slots
        HostFile *inner;
        Source *owner;
        uint64_t sinceCheck;
    };

    // Keeps the first exception raised while reading, to be raised later.
    void keepError();
    bool stopped() const { return errorType_ != nullptr; }
    bool checksSignals() const { return checksSignals_; }
    // The inner file's read failed: keeps why, as errno says.
    void noteReadFailure();

private:
    void open(PyObject *source);
    void openPath(PyObject *path);
    void openBuffer(PyObject *buffer);
    void openFileObject(PyObject *file);
    void release();

    Guard guard_{};
    HostFile *inner_ = nullptr;
    PyObject *name_ = nullptr;  // the path as given, for OSError; owned
    PyObject *fileObject_ = nullptr;  // the file object read from; owned
    Py_buffer view_{};
    bool hasView_ = false;
    std::unique_ptr<char[]> copy_;  // a buffer's bytes side by side, when they are not
    bool checksSignals_ = false;
    bool isPath_ = false;
    int readError_ = 0;
    PyObject *errorType_ = nullptr;  // the exception kept by keepError; owned
    PyObject *error_ = nullptr;
    PyObject *errorTrace_ = nullptr;
    std::string title_;
    uint64_t sizeHint_ = 0;
};

}  // namespace zavar::py

#endif
