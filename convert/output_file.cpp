// SPDX-License-Identifier: MIT
#include "output_file.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "convert.h"

namespace zavar::convert {
namespace {

// Closes a descriptor on a failure path, keeping the errno that explains it.
void closeQuietly(int fd)
{
    int saved = errno;
    ::close(fd);
    errno = saved;
}

// The hidden temporary files that stand in directories now, for the
// handler of the signals that end the program to remove.  A slot's state
// is 0 when free, 1 while it is filled, 2 while it names a file.
struct TemporarySlot {
    std::atomic<int> state{0};
    int dirFd = -1;
    char name[256];
};
// No more than the jobs -j allows write at a time.
TemporarySlot temporaries[1025];

// Lists `name` in `dirFd` for removeTemporaries(); -1 when every slot is taken.
int listTemporary(int dirFd, const std::string &name)
{
    for (int i = 0; i < int(std::size(temporaries)); ++i) {
        int free = 0;
        if (name.size() >= sizeof temporaries[i].name ||
            !temporaries[i].state.compare_exchange_strong(free, 1, std::memory_order_acquire))
            continue;
        temporaries[i].dirFd = dirFd;
        std::memcpy(temporaries[i].name, name.c_str(), name.size() + 1);
        temporaries[i].state.store(2, std::memory_order_release);
        return i;
    }
    return -1;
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

// Makes a temporary entry beside `entry` in `dirFd` with `make(name)`,
// which is false with errno set when it fails, trying other names while
// one is taken.  The entry is listed in `slot` as it is made, with the
// ending signals held back, so no kill comes between the two.
template <class Make>
bool makeTemporary(int dirFd, std::string_view entry, std::string &name, int &slot, Make make)
{
    sigset_t ending, old;
    sigemptyset(&ending);
    for (int signal : endingSignals)
        sigaddset(&ending, signal);
    for (int tries = 0; tries < 100; ++tries) {
        name = temporaryName(entry);
        pthread_sigmask(SIG_BLOCK, &ending, &old);
        bool made = make(name);
        if (made)
            slot = listTemporary(dirFd, name);
        int saved = errno;
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        errno = saved;
        if (made)
            return true;
        if (errno != EEXIST)
            break;
    }
    name.clear();
    return false;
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

// `path` with the symbolic links of its last component followed, as
// open(2) follows them; a link to nothing gives the name it points to.
bool followLinks(std::string &path)
{
    for (int hops = 0; hops < 40; ++hops) {
        char target[PATH_MAX];
        ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        if (n < 0)
            return errno == EINVAL || errno == ENOENT;
        if (size_t(n) == sizeof target) {
            errno = ENAMETOOLONG;
            return false;
        }
        size_t slash = path.rfind('/');
        std::string link(target, size_t(n));
        path = link.front() == '/' || slash == std::string::npos ? link : path.substr(0, slash + 1) + link;
    }
    errno = ELOOP;
    return false;
}

}  // namespace

void removeTemporaries()
{
    for (TemporarySlot &slot : temporaries)
        if (slot.state.load(std::memory_order_acquire) == 2)
            ::unlinkat(slot.dirFd, slot.name, 0);
}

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
    std::string entry = path.substr(slash + 1);
    fd_ = createUnnamed(dirFd_);
    // File systems without unnamed files get a hidden temporary name.
    auto createNamed = [this](const std::string &name) {
        fd_ = ::openat(dirFd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        return fd_ >= 0;
    };
    if (fd_ < 0 && !makeTemporary(dirFd_, entry, tempName_, slot_, createNamed)) {
        discard();
        return false;
    }
    keepOwnership(entry);
    return true;
}

bool OutputFile::createAsNamed(const std::string &path)
{
    discard();
    struct stat status;
    if (path.ends_with('/')) {
        errno = ::stat(path.c_str(), &status) == 0 || errno == ENOENT ? EISDIR : errno;
        return false;
    }
    // The kernel follows the links, the /proc ones among them, and refuses
    // those it protects (fs.protected_symlinks), as it does for the shell.
    int found = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    std::string target = path;
    if (found < 0) {
        // Nothing there, or a link to nothing: a new file, which replaces
        // nothing that may appear there meanwhile.
        fresh_ = errno == ENOENT && followLinks(target) && create(target);
        return fresh_;
    }
    bool ok = ::fstat(found, &status) == 0;
    FileId file = fileId(status);
    closeQuietly(found);
    if (ok && S_ISDIR(status.st_mode)) {
        errno = EISDIR;
        return false;
    }
    if (ok && !S_ISREG(status.st_mode)) {
        path_ = path;
        fd_ = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        direct_ = fd_ >= 0;
        return direct_;
    }
    // The file the links lead to is replaced, when it is still the one found.
    if (!ok || !followLinks(target) || ::stat(target.c_str(), &status) != 0)
        return false;
    if (fileId(status) != file) {
        errno = EAGAIN;
        return false;
    }
    return create(target);
}

// A file to be replaced keeps its permission bits, and as root its owner
// and group, so that replacing it shows it to nobody it was hidden from.
void OutputFile::keepOwnership(const std::string &entry)
{
    struct stat status;
    if (::fstatat(dirFd_, entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode))
        return;
    // Where the owner cannot be given, the bits alone hide it as before.
    if (::geteuid() == 0) {
        [[maybe_unused]] int ignored = ::fchown(fd_, status.st_uid, status.st_gid);
    }
    ::fchmod(fd_, status.st_mode & 0777);
}

bool OutputFile::commit(bool replace)
{
    std::string entry = path_.substr(path_.rfind('/') + 1);
    bool named = closeChecked() && (direct_ || giveName(entry, replace && !fresh_));
    if (named)
        forgetTemporary();
    discard();
    return named;
}

// Closes the file before it is named, as a close may report a write that
// failed late (network file systems do).  An unnamed file stays open
// through a copy of its descriptor, to be linked in: closing the first
// reports what closing the only one would.
bool OutputFile::closeChecked()
{
    int copy = -1;
    if (!direct_ && tempName_.empty() && (copy = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0)) < 0)
        return false;
    return ::close(std::exchange(fd_, copy)) == 0;
}

bool OutputFile::giveName(const std::string &entry, bool replace)
{
    // The link itself refuses an existing file.
    if (tempName_.empty() && !replace)
        return linkUnnamed(fd_, dirFd_, entry);
    if (tempName_.empty() && !nameTemporary())
        return false;
    return replace ? ::renameat(dirFd_, tempName_.c_str(), dirFd_, entry.c_str()) == 0
                   : renameNoReplace(dirFd_, tempName_, entry);
}

// Gives the unnamed file a temporary name, to be renamed over the old file.
bool OutputFile::nameTemporary()
{
    auto link = [this](const std::string &name) { return linkUnnamed(fd_, dirFd_, name); };
    return makeTemporary(dirFd_, path_.substr(path_.rfind('/') + 1), tempName_, slot_, link);
}

// The temporary name is gone (renamed, or removed): no longer listed.
void OutputFile::forgetTemporary()
{
    if (slot_ >= 0)
        temporaries[std::exchange(slot_, -1)].state.store(0, std::memory_order_release);
    tempName_.clear();
}

void OutputFile::discard()
{
    if (fd_ >= 0)
        closeQuietly(std::exchange(fd_, -1));
    if (!tempName_.empty()) {
        int saved = errno;
        ::unlinkat(dirFd_, tempName_.c_str(), 0);
        errno = saved;
        forgetTemporary();
    }
    if (dirFd_ >= 0)
        closeQuietly(std::exchange(dirFd_, -1));
    direct_ = false;
    fresh_ = false;
}

}  // namespace zavar::convert
