// SPDX-License-Identifier: MIT
// A property of a fuzz target: when it does not hold, say where and abort,
// which the fuzzer reports as a finding.
#ifndef ZAVAR_AVO_FUZZ_CHECK_H
#define ZAVAR_AVO_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>

inline void check(bool ok, const char *file = __builtin_FILE(), int line = __builtin_LINE())
{
    if (!ok) {
        std::fprintf(stderr, "property failed: %s:%d\n", file, line);
        std::abort();
    }
}

#endif
