// SPDX-License-Identifier: MIT
// Host file routines over POSIX file descriptors: the HostFile that the
// viewer and the tests hand to the filter for files on disk.
#ifndef ZAVAR_AVO_HOST_POSIX_FILE_H
#define ZAVAR_AVO_HOST_POSIX_FILE_H

#include <sys/stat.h>

#include "zavar_avo.h"

namespace zavar::host {

// A named file is read ahead in pieces this large, so the filter's small
// blocks cost a copy each rather than a system call.
inline constexpr uint32_t readAhead = 64 * 1024;

// Opens `path` read-only as a HostFile whose seven slots work on the file,
// keeping a handle on its directory for sibling opens.  Returns null with
// errno set when the file cannot be opened, is a directory, is a regular
// file of 4 GiB or more (EFBIG, before anything is read), or no memory is
// left.  The open is not retried when a signal cuts it off (EINTR), so a
// host can look at the signal before it waits again.  Release the file
// with its own xClose (or VwBlockClose).
//
// The file keeps its position itself and reads ahead by `readAhead`:
// tell makes no system call, nor does a small read or a seek within what
// was read ahead, and a position past 32 bits fails both.  A sibling open
// (spec type 9) opens one plain entry of the directory, a regular file of
// less than 4 GiB and not a symlink; spec type 1 opens the name as given.
HostFile *openFile(const char *path);

// Wraps an open descriptor, taking ownership (a copy of standard input).
// The file starts at the descriptor's current offset: its positions, seeks
// and size count from there.  It reads nothing ahead, so the offset it
// leaves is where its reader stopped.  A pipe reports the bytes read from
// it as its position and seeks only to there.  A file made this way has no
// directory: sibling opens fail.
// Returns null with errno set when no memory is left, or EFBIG when `fd` is
// a regular file with 4 GiB or more from its offset on; `fd` is then closed.
HostFile *adoptDescriptor(int fd);

// The errno of the last read of `file` that failed, or 0.  The filter sees
// a failed read as the end of the input; this tells the host why.  Reading
// a file ends with EFBIG at the last 32-bit position.
int readError(HostFile *file);

// fstat(2) of the file's descriptor: 0, or -1 with errno set.
int statFile(HostFile *file, struct stat *status);

// Makes every later read of `file` fail with ECANCELED, so a reader stops
// within one block: for when what it reads can no longer be shown.
void cancelReads(HostFile *file);

// Asked, with `context`, each time a signal cuts off a read of `file` that
// waits (a pipe or FIFO with nothing in it yet): true ends that read with
// EINTR as its error, false waits on.  Without a check reads always wait on.
using Interrupted = bool (*)(void *context);
void onInterrupt(HostFile *file, Interrupted check, void *context);

}  // namespace zavar::host

#endif
