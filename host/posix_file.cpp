// SPDX-License-Identifier: MIT
// HostFile routines over a POSIX descriptor, with a directory handle so a
// sibling open finds its file beside the reference and nowhere else.
#include "posix_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zavar::host {
namespace {

#ifdef O_PATH
// A directory handle only serves openat: search permission is enough.
constexpr int directoryFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int directoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// The most one read() is asked for: within ssize_t on every target.
constexpr uint32_t readPiece = 1u << 30;

// The descriptor's offset is always origin + bufferAt + buffered, and the
// position lies within [bufferAt, bufferAt + buffered].
struct PosixFile {
    HostFile base;     // first: the filter sees only the seven slots
    int fd;
    int dirFd;         // the file's directory, or -1: no sibling opens
    off_t origin;      // the descriptor's offset where the file's byte 0 lies
    off_t position;    // from the origin (bytes consumed, for a pipe)
    off_t bufferAt;    // from the origin: where buffer[0] was read
    uint32_t buffered; // bytes in buffer
    uint32_t capacity; // bytes of buffer after the record; 0: none
    int readError;     // errno of the last failed read, or 0
    bool cancelled;    // every later read fails
    Interrupted interrupted;  // asked when a signal cuts a read off, or null
    void *interruptContext;
};

PosixFile *self(HostFile *file) { return reinterpret_cast<PosixFile *>(file); }

// What is read ahead lives right after the record, in the same allocation.
char *bufferOf(PosixFile *f) { return reinterpret_cast<char *>(f + 1); }

// Closes a descriptor on a failure path, keeping the errno that explains it.
void closeQuietly(int fd)
{
    if (fd < 0)
        return;
    int saved = errno;
    ::close(fd);
    errno = saved;
}

int32_t fileClose(HostFile *file)
{
    PosixFile *f = self(file);
    int failed = ::close(f->fd);
    if (f->dirFd >= 0)
        ::close(f->dirFd);
    std::free(f);
    return failed != 0 ? 1 : 0;
}

int32_t readFailed(PosixFile *f, int error)
{
    f->readError = error;
    return 1;
}

// One read(2) of up to `wanted` bytes, retried when a signal cuts it off
// unless the file's interrupt check says to stop (-1 with EINTR then).
ssize_t readOnce(PosixFile *f, void *dest, uint32_t wanted)
{
    ssize_t n;
    while ((n = ::read(f->fd, dest, std::min(wanted, readPiece))) < 0 && errno == EINTR)
        if (f->interrupted != nullptr && f->interrupted(f->interruptContext)) {
            errno = EINTR;
            return -1;
        }
    return n;
}

// Whether the regular file behind `fd` reaches past the 32-bit positions a
// HostFile has when its byte 0 lies at `origin`: such a file is refused
// before anything is read, as reading it would end in EFBIG anyway.
bool pastPositions(const struct stat &st, off_t origin)
{
    return S_ISREG(st.st_mode) && st.st_size - origin > static_cast<off_t>(UINT32_MAX);
}

bool pastPositions(int fd, off_t origin)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 && pastPositions(st, origin);
}

// Bytes for the next `wanted`: from the buffer, else one read, into the
// buffer when `wanted` is smaller than it.  0 at the end, -1 on an error.
ssize_t take(PosixFile *f, char *dest, uint32_t wanted)
{
    off_t skip = f->position - f->bufferAt;
    if (skip == static_cast<off_t>(f->buffered)) {
        if (wanted >= f->capacity) {
            ssize_t n = readOnce(f, dest, wanted);
            f->bufferAt = f->position + std::max<ssize_t>(n, 0);
            f->buffered = 0;
            return n;
        }
        ssize_t n = readOnce(f, bufferOf(f), f->capacity);
        if (n <= 0)
            return n;
        f->bufferAt = f->position;
        f->buffered = static_cast<uint32_t>(n);
        skip = 0;
    }
    uint32_t n = std::min(wanted, static_cast<uint32_t>(f->buffered - skip));
    std::memcpy(dest, bufferOf(f) + skip, n);
    return n;
}

int32_t fileRead(HostFile *file, void *dest, uint32_t wanted, uint32_t *got)
{
    PosixFile *f = self(file);
    if (f->cancelled)
        return readFailed(f, ECANCELED);
    // Reading ends at the last 32-bit position: a reader's positions wrap
    // past it and would lead back to the start of the file.
    const off_t room = static_cast<off_t>(UINT32_MAX) - f->position;
    if (room <= 0 && wanted > 0)
        return readFailed(f, EFBIG);
    wanted = static_cast<uint32_t>(std::min<off_t>(wanted, room));
    // Loops over short reads so a count below `wanted` means end of file;
    // an error after some bytes arrived is left for the next call to report.
    auto *out = static_cast<char *>(dest);
    uint32_t done = 0;
    while (done < wanted) {
        ssize_t n = take(f, out + done, wanted - done);
        if (n < 0 && done == 0)
            return readFailed(f, errno);
        if (n <= 0)
            break;
        done += static_cast<uint32_t>(n);
        f->position += n;
    }
    *got = done;
    return 0;
}

// Moves to `target`; a target outside 32-bit positions fails and changes
// nothing.  One within what is buffered costs no system call, unless the
// buffer must be `dropped` because the file may have changed under it.
int32_t moveTo(PosixFile *f, off_t target, bool dropped = false)
{
    if (target < 0 || target > static_cast<off_t>(UINT32_MAX))
        return 1;
    if (dropped || target < f->bufferAt || target > f->bufferAt + f->buffered) {
        if (::lseek(f->fd, f->origin + target, SEEK_SET) != f->origin + target)
            return 1;
        f->bufferAt = target;
        f->buffered = 0;
    }
    f->position = target;
    return 0;
}

int32_t fileSeek(HostFile *file, int32_t origin, int32_t offset)
{
    PosixFile *f = self(file);
    switch (origin) {
    case VW_SEEK_SET: return moveTo(f, static_cast<uint32_t>(offset));
    case VW_SEEK_CUR: return moveTo(f, f->position + offset);
    case VW_SEEK_END: {
        // Only a regular file has an end to count from.  The end is read
        // afresh, so what was read ahead past it is read afresh too.
        struct stat st;
        if (::fstat(f->fd, &st) != 0 || !S_ISREG(st.st_mode))
            return 1;
        return moveTo(f, st.st_size - f->origin + offset, true);
    }
    default: return 1;
    }
}

int32_t fileTell(HostFile *file, uint32_t *position)
{
    off_t at = self(file)->position;
    if (at > static_cast<off_t>(UINT32_MAX))
        return 1;
    *position = static_cast<uint32_t>(at);
    return 0;
}

HostFile *make(int fd, int dirFd, off_t origin, uint32_t capacity);

// A base name is confined to the reference's directory: one plain entry
// name, terminated within the record, never a path, "." or "..".
bool plainEntryName(const char *name, size_t room)
{
    size_t length = ::strnlen(name, room);
    return length > 0 && length < room && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 &&
           std::memchr(name, '/', length) == nullptr;
}

// Opens a regular file in `dirFd` without following a symlink, which is the
// one way an entry name could reach outside; O_NONBLOCK keeps a FIFO there
// from blocking the open before it is refused.
int openRegularAt(int dirFd, const char *name)
{
    int fd = ::openat(dirFd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || pastPositions(st, 0) || ::fcntl(fd, F_SETFL, 0) != 0) {
        closeQuietly(fd);
        return -1;
    }
    return fd;
}

int32_t openSibling(HostFile **opened, const SiblingSpec *sibling)
{
    int dirFd = self(sibling->reference)->dirFd;
    if (dirFd < 0 || !plainEntryName(sibling->baseName, sizeof sibling->baseName))
        return 1;
    int fd = openRegularAt(dirFd, sibling->baseName);
    if (fd < 0)
        return 1;
    int newDir = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    HostFile *file = newDir < 0 ? nullptr : make(fd, newDir, 0, readAhead);
    if (file == nullptr) {
        closeQuietly(fd);
        closeQuietly(newDir);
        return 1;
    }
    *opened = file;
    return 0;
}

int32_t fileOpen(HostFile **opened, int32_t specType, const void *spec, int32_t)
{
    if (specType == VW_SPEC_SIBLING)
        return openSibling(opened, static_cast<const SiblingSpec *>(spec));
    if (specType != VW_SPEC_NAME)
        return 1;
    HostFile *file = openFile(static_cast<const char *>(spec));
    if (file == nullptr)
        return 1;
    *opened = file;
    return 0;
}

HostFile *make(int fd, int dirFd, off_t origin, uint32_t capacity)
{
    auto *f = static_cast<PosixFile *>(std::malloc(sizeof(PosixFile) + capacity));
    if (f == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    f->base = {fileClose, fileRead, nullptr, fileSeek, fileTell, nullptr, fileOpen};
    f->fd = fd;
    f->dirFd = dirFd;
    f->origin = origin;
    f->position = 0;
    f->bufferAt = 0;
    f->buffered = 0;
    f->capacity = capacity;
    f->readError = 0;
    f->cancelled = false;
    f->interrupted = nullptr;
    f->interruptContext = nullptr;
    return &f->base;
}

// Opens the directory part of `path`, as given: "." when it has none.
int openDirectoryOf(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    if (slash == nullptr)
        return ::open(".", directoryFlags);
    char directory[PATH_MAX];
    size_t length = slash == path ? 1 : static_cast<size_t>(slash - path);
    if (length >= sizeof directory) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(directory, path, length);
    directory[length] = '\0';
    return ::open(directory, directoryFlags);
}

// The last component of `path`: the directory itself when it ends with '/'.
const char *entryOf(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    if (slash == nullptr)
        return path;
    return slash[1] == '\0' ? "." : slash + 1;
}

}  // namespace

HostFile *openFile(const char *path)
{
    // The file is opened through the directory handle that its sibling
    // opens use, so both name the same directory.
    int dirFd = openDirectoryOf(path);
    int fd = dirFd >= 0 ? ::openat(dirFd, entryOf(path), O_RDONLY | O_CLOEXEC) : ::open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) == 0 && (S_ISDIR(st.st_mode) || pastPositions(st, 0))) {
        ::close(fd);
        fd = -1;
        errno = S_ISDIR(st.st_mode) ? EISDIR : EFBIG;
    }
    HostFile *file = fd < 0 ? nullptr : make(fd, dirFd, 0, readAhead);
    if (file == nullptr) {
        closeQuietly(fd);
        closeQuietly(dirFd);
    }
    return file;
}

HostFile *adoptDescriptor(int fd)
{
    // The file starts where the descriptor stands, so positions are the
    // file's own even after others read from it.  A pipe has no offset: its
    // position counts the bytes read from it.  Nothing is read ahead, so
    // the shared offset stands where this file's reader stopped.
    off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (pastPositions(fd, at < 0 ? 0 : at)) {
        closeQuietly(fd);
        errno = EFBIG;
        return nullptr;
    }
    HostFile *file = make(fd, -1, at < 0 ? 0 : at, 0);
    if (file == nullptr)
        closeQuietly(fd);
    return file;
}

int readError(HostFile *file) { return self(file)->readError; }

int statFile(HostFile *file, struct stat *status) { return ::fstat(self(file)->fd, status); }

void cancelReads(HostFile *file) { self(file)->cancelled = true; }

void onInterrupt(HostFile *file, Interrupted check, void *context)
{
    self(file)->interrupted = check;
    self(file)->interruptContext = context;
}

}  // namespace zavar::host
