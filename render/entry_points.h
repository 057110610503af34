// SPDX-License-Identifier: MIT
// The filter's entry points that a rendering host calls, taken from the
// table that VwGetRtns fills, however the library was found.
#ifndef ZAVAR_RENDER_ENTRY_POINTS_H
#define ZAVAR_RENDER_ENTRY_POINTS_H

#include "zavar_avo.h"

namespace zavar::render {

struct EntryPoints {
    VwStreamOpenFn streamOpen;
    VwStreamSectionFn streamSection;
    VwStreamReadFn streamRead;
    VwStreamTellFn streamTell;
    VwStreamSeekFn streamSeek;
    VwGetInfoFn getInfo;
    VwLocalUpFn localUp;
    VwLocalDownFn localDown;
    VwAllocProcFn allocProc;
    VwFreeProcFn freeProc;
    VwSetUserFn setUser;
    VwSetSoRtnFn setSoRtn;
    VwStreamCloseFn streamClose;
};

// Calls `getRtns` and takes the entry points from the table it fills;
// false when a slot a host needs (0 to 14) is null.
bool takeEntryPoints(VwGetRtnsFn getRtns, EntryPoints &entry);

}  // namespace zavar::render

#endif
