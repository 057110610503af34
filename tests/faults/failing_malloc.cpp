// SPDX-License-Identifier: MIT
#include "failing_malloc.h"

#include <cstddef>

extern "C" {
void *__real_malloc(size_t size);
void *__real_calloc(size_t count, size_t size);
void __real_free(void *block);
}

namespace oom {

namespace {

// Requests count from 1, since mayAllocate raises asked before comparing, so a failAt of 0 matches
// none of them.
long failAt = 0;
long asked = 0;
long live = 0;

// Counts one allocation; false when it is the one to fail.
bool mayAllocate() { return ++asked != failAt; }

void *counted(void *block)
{
    // A null from the real allocator adds nothing, which keeps live a count of actual blocks.
    live += block != nullptr;
    return block;
}

}  // namespace

void failAllocation(long k)
{
    // live is left alone, so a caller can compare it before and after a run.
    failAt = k;
    asked = 0;
}

long allocationsAsked() { return asked; }

long blocksLive() { return live; }

}  // namespace oom

extern "C" {

void *__wrap_malloc(size_t size) { return oom::mayAllocate() ? oom::counted(__real_malloc(size)) : nullptr; }

void *__wrap_calloc(size_t count, size_t size)
{
    return oom::mayAllocate() ? oom::counted(__real_calloc(count, size)) : nullptr;
}

void __wrap_free(void *block)
{
    oom::live -= block != nullptr;
    __real_free(block);
}

}  // extern "C"
