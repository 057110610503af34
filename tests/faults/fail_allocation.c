/* SPDX-License-Identifier: MIT */
/* Preloaded into a program to make its k-th allocation fail: the count and
 * k come from ZAVAR_FAIL_ALLOCATION; at exit the number of allocations asked
 * for is written to the file ZAVAR_ALLOCATION_COUNT names.  malloc, calloc
 * and realloc count; the real routines are those next in the search order
 * (the C library's, or a sanitizer's). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void *(*realMalloc)(size_t);
static void *(*realCalloc)(size_t, size_t);
static void *(*realRealloc)(void *, size_t);
static void (*realFree)(void *);
static long failAt = -1;
static long asked;

/* dlsym may allocate while the real routines are looked up. */
static char bootstrap[4096];
static size_t bootstrapUsed;
static int resolving;

static void resolve(void)
{
    if (realMalloc != NULL || resolving)
        return;
    resolving = 1;
    realMalloc = (void *(*)(size_t))dlsym(RTLD_NEXT, "malloc");
    realCalloc = (void *(*)(size_t, size_t))dlsym(RTLD_NEXT, "calloc");
    realRealloc = (void *(*)(void *, size_t))dlsym(RTLD_NEXT, "realloc");
    realFree = (void (*)(void *))dlsym(RTLD_NEXT, "free");
    resolving = 0;
}

/* Allocations before this runs (a sanitizer's start-up) never fail. */
__attribute__((constructor(101))) static void readFailAt(void)
{
    const char *k = getenv("ZAVAR_FAIL_ALLOCATION");
    failAt = k != NULL ? atol(k) : 0;
}

static int mayAllocate(void)
{
    resolve();
    return ++asked != failAt;
}

void *malloc(size_t size)
{
    if (resolving) {
        void *block = bootstrap + bootstrapUsed;
        bootstrapUsed += (size + 15) & ~(size_t)15;
        return bootstrapUsed <= sizeof bootstrap ? block : NULL;
    }
    return mayAllocate() ? realMalloc(size) : NULL;
}

void *calloc(size_t count, size_t size)
{
    if (resolving) {
        void *block = malloc(count * size);
        if (block != NULL)
            memset(block, 0, count * size);
        return block;
    }
    return mayAllocate() ? realCalloc(count, size) : NULL;
}

void *realloc(void *block, size_t size) { return mayAllocate() ? realRealloc(block, size) : NULL; }

void free(void *block)
{
    if ((char *)block >= bootstrap && (char *)block < bootstrap + sizeof bootstrap)
        return;
    resolve();
    realFree(block);
}

__attribute__((destructor)) static void reportCount(void)
{
    const char *path = getenv("ZAVAR_ALLOCATION_COUNT");
    if (path == NULL)
        return;
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return;
    char text[32];
    int length = snprintf(text, sizeof text, "%ld\n", asked);
    if (write(fd, text, (size_t)length) != length)
        length = 0;
    close(fd);
}
