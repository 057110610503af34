// SPDX-License-Identifier: MIT
// The buffered reader's record and its inline fetch.
#ifndef ZAVAR_AVO_CHARFILE_H
#define ZAVAR_AVO_CHARFILE_H

#include "zavar_avo.h"

extern "C" struct CharFile {
    int16_t remaining;     // bytes of buffer not yet handed out, from next
    uint32_t filled;       // bytes the last refill placed in buffer
    uint32_t bufferStart;  // file position of buffer[0]
    uint8_t buffer[VW_BLOCK_SIZE];
    uint8_t *next;         // next byte to hand out
    HostFile *host;        // used, never owned or closed
};

// One character, 0..255, or -1 at end of input: one decrement, one test.
static inline int32_t VwCharGet(CharFile *file)
{
    file->remaining = static_cast<int16_t>(file->remaining - 1);
    return file->remaining >= 0 ? *file->next++ : vxfilbuf(file);
}

#endif
