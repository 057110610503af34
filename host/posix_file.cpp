// HostFile routines over a POSIX descriptor, with a directory handle so a
// sibling open finds its file beside the reference and nowhere else.
#include "posix_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace zavar::host {
namespace {

struct PosixFile {
    HostFile base;  // first: the filter sees only the seven slots
    int fd;
    int dirFd;      // the file's directory, or -1: no sibling opens
};

PosixFile *self(HostFile *file) { return reinterpret_cast<PosixFile *>(file); }

int32_t fileClose(HostFile *file)
{
    PosixFile *f = self(file);
    int failed = ::close(f->fd);
    if (f->dirFd >= 0)
        ::close(f->dirFd);
    std::free(f);
    return failed != 0 ? 1 : 0;
}

int32_t fileRead(HostFile *file, void *dest, uint32_t wanted, uint32_t *got)
{
    // Loops over short reads so a count below `wanted` means end of file.
    auto *out = static_cast<char *>(dest);
    uint32_t done = 0;
    while (done < wanted) {
        ssize_t n = ::read(self(file)->fd, out + done, wanted - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return 1;
        if (n == 0)
            break;
        done += static_cast<uint32_t>(n);
    }
    *got = done;
    return 0;
}

int32_t fileSeek(HostFile *file, int32_t origin, int32_t offset)
{
    off_t target;
    switch (origin) {
    case VW_SEEK_SET: target = static_cast<off_t>(static_cast<uint32_t>(offset)); break;
    case VW_SEEK_CUR: target = ::lseek(self(file)->fd, offset, SEEK_CUR); break;
    case VW_SEEK_END: target = ::lseek(self(file)->fd, offset, SEEK_END); break;
    default: return 1;
    }
    if (target < 0 || target > static_cast<off_t>(UINT32_MAX))
        return 1;
    return ::lseek(self(file)->fd, target, SEEK_SET) == target ? 0 : 1;
}

int32_t fileTell(HostFile *file, uint32_t *position)
{
    off_t at = ::lseek(self(file)->fd, 0, SEEK_CUR);
    if (at < 0 || at > static_cast<off_t>(UINT32_MAX))
        return 1;
    *position = static_cast<uint32_t>(at);
    return 0;
}

HostFile *make(int fd, int dirFd);

// A base name is confined to the reference's directory: it is one plain
// entry name, never a path, "." or "..".
bool plainEntryName(const char *name)
{
    return name[0] != '\0' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 &&
           std::strchr(name, '/') == nullptr;
}

int32_t fileOpen(HostFile **opened, int32_t specType, const void *spec, int32_t)
{
    if (specType == VW_SPEC_NAME) {
        HostFile *file = openFile(static_cast<const char *>(spec));
        if (file == nullptr)
            return 1;
        *opened = file;
        return 0;
    }
    if (specType != VW_SPEC_SIBLING)
        return 1;
    const auto *sibling = static_cast<const SiblingSpec *>(spec);
    int dirFd = self(sibling->reference)->dirFd;
    if (dirFd < 0 || !plainEntryName(sibling->baseName))
        return 1;
    int fd = ::openat(dirFd, sibling->baseName, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return 1;
    int newDir = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    HostFile *file = newDir < 0 ? nullptr : make(fd, newDir);
    if (file == nullptr) {
        ::close(fd);
        if (newDir >= 0)
            ::close(newDir);
        return 1;
    }
    *opened = file;
    return 0;
}

HostFile *make(int fd, int dirFd)
{
    auto *f = static_cast<PosixFile *>(std::malloc(sizeof(PosixFile)));
    if (f == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    f->base = {fileClose, fileRead, nullptr, fileSeek, fileTell, nullptr, fileOpen};
    f->fd = fd;
    f->dirFd = dirFd;
    return &f->base;
}

// The directory part of `path`, as given: "." when it has none.
std::string directoryOf(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    if (slash == nullptr)
        return ".";
    if (slash == path)
        return "/";
    return std::string(path, slash);
}

}  // namespace

HostFile *openFile(const char *path)
{
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        return nullptr;
    }
    int dirFd = ::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    HostFile *file = make(fd, dirFd);
    if (file == nullptr) {
        int saved = errno;
        ::close(fd);
        if (dirFd >= 0)
            ::close(dirFd);
        errno = saved;
    }
    return file;
}

HostFile *adoptDescriptor(int fd)
{
    HostFile *file = make(fd, -1);
    if (file == nullptr)
        ::close(fd);
    return file;
}

}  // namespace zavar::host
