// SPDX-License-Identifier: MIT
// Allocation failure on request for the program it is linked into, with
// malloc, calloc and free wrapped at link time (-Wl,--wrap=...).
#ifndef ZAVAR_AVO_TESTS_FAULTS_FAILING_MALLOC_H
#define ZAVAR_AVO_TESTS_FAULTS_FAILING_MALLOC_H

namespace oom {

// The k-th allocation from now on (1: the next one) returns null; 0 none.
void failAllocation(long k);
// Allocations asked for since failAllocation, the failed one included.
long allocationsAsked();
// Blocks handed out and not yet freed, since the program started.
long blocksLive();

}  // namespace oom

#endif
