/* SPDX-License-Identifier: MIT */
/* Preloaded into the viewer to fail its file calls as other file systems
 * fail them: with ZAVAR_FAIL_CLOSE=DIR, close() of a file under DIR closes
 * it but reports EIO, as a network file system reports a write that failed
 * late; with ZAVAR_NO_TMPFILE set, open(O_TMPFILE) is EOPNOTSUPP, as on a
 * file system without unnamed files. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int underFailingFolder(int fd)
{
    const char *folder = getenv("ZAVAR_FAIL_CLOSE");
    if (folder == NULL || *folder == '\0')
        return 0;
    char link[64], target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n < 0)
        return 0;
    target[n] = '\0';
    size_t length = strlen(folder);
    return strncmp(target, folder, length) == 0 && target[length] == '/';
}

int close(int fd)
{
    static int (*realClose)(int);
    if (realClose == NULL)
        realClose = (int (*)(int))dlsym(RTLD_NEXT, "close");
    int failing = underFailingFolder(fd);
    int result = realClose(fd);
    if (result == 0 && failing) {
        errno = EIO;
        return -1;
    }
    return result;
}

static int unnamedRefused(int flags)
{
    if ((flags & O_TMPFILE) != O_TMPFILE || getenv("ZAVAR_NO_TMPFILE") == NULL)
        return 0;
    errno = EOPNOTSUPP;
    return 1;
}

int openat(int dirFd, const char *path, int flags, ...)
{
    static int (*realOpenat)(int, const char *, int, ...);
    if (realOpenat == NULL)
        realOpenat = (int (*)(int, const char *, int, ...))dlsym(RTLD_NEXT, "openat");
    va_list rest;
    va_start(rest, flags);
    mode_t mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(rest, mode_t) : 0;
    va_end(rest);
    return unnamedRefused(flags) ? -1 : realOpenat(dirFd, path, flags, mode);
}
