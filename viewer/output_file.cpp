// SPDX-License-Identifier: MIT
#include "output_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>
#include <utility>

namespace zavar::view {
namespace {

// Closes a descriptor on a failure path, keeping the errno that explains it.
void closeQuietly(int fd)
{
    int saved = errno;
    ::close(fd);
    errno = saved;
}

// A hidden name beside `entry` that no other run or thread is using now,
// within the longest name a directory takes.
std::string temporaryName(std::string_view entry)
{
    entry = entry.substr(0, 200);
    static std::atomic<unsigned> counter{0};
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%ld-%u.tmp", long(::getpid()), counter++);
    std::string name(1, '.');
    return name.append(entry).append(suffix);
}

// An unnamed file in `dirFd` (O_TMPFILE), to be linked in through its
// /proc/self/fd entry: nothing of it is left in the directory on a kill.
int createUnnamed(int dirFd)
{
    static const bool procMounted = ::access("/proc/self/fd", F_OK) == 0;
    if (!procMounted) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return ::openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
}

// Links the unnamed file `fd` into `dirFd` as `name`; EEXIST when taken.
bool linkUnnamed(int fd, int dirFd, const std::string &name)
{
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, self.c_str(), dirFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Renames `from` to `to` in `dirFd`, never replacing an existing `to`.
bool renameNoReplace(int dirFd, const std::string &from, const std::string &to)
{
    if (::renameat2(dirFd, from.c_str(), dirFd, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL)
        return false;
    // A file system without the flag: a hard link is just as exclusive.
    if (::linkat(dirFd, from.c_str(), dirFd, to.c_str(), 0) != 0)
        return false;
    ::unlinkat(dirFd, from.c_str(), 0);
    return true;
}

}  // namespace

OutputFile::~OutputFile() { discard(); }

bool OutputFile::create(const std::string &path)
{
    discard();
    size_t slash = path.rfind('/');
    path_ = path;
    dir_ = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    dirFd_ = ::open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirFd_ < 0)
        return false;
    std::string_view entry = std::string_view(path).substr(slash + 1);
    fd_ = createUnnamed(dirFd_);
    // File systems without unnamed files get a hidden temporary name.
    for (int tries = 0; fd_ < 0 && tries < 100; ++tries) {
        tempName_ = temporaryName(entry);
        fd_ = ::openat(dirFd_, tempName_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST)
            break;
    }
    if (fd_ < 0) {
        tempName_.clear();
        discard();
        return false;
    }
    return true;
}

bool OutputFile::commit(bool replace)
{
    std::string entry = path_.substr(path_.rfind('/') + 1);
    bool named;
    if (tempName_.empty() && !replace) {
        // The link itself refuses an existing file.
        named = linkUnnamed(fd_, dirFd_, entry);
    } else {
        if (tempName_.empty()) {
            tempName_ = temporaryName(entry);
            if (!linkUnnamed(fd_, dirFd_, tempName_))
                tempName_.clear();
        }
        named = !tempName_.empty() &&
                (replace ? ::renameat(dirFd_, tempName_.c_str(), dirFd_, entry.c_str()) == 0
                         : renameNoReplace(dirFd_, tempName_, entry));
        if (named)
            tempName_.clear();
    }
    discard();
    return named;
}

void OutputFile::discard()
{
    if (fd_ >= 0)
        closeQuietly(std::exchange(fd_, -1));
    if (!tempName_.empty()) {
        int saved = errno;
        ::unlinkat(dirFd_, tempName_.c_str(), 0);
        errno = saved;
        tempName_.clear();
    }
    if (dirFd_ >= 0)
        closeQuietly(std::exchange(dirFd_, -1));
}

}  // namespace zavar::view
