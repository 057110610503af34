// SPDX-License-Identifier: MIT
#include "entry_points.h"

namespace zavar::render {
namespace {

// Fills a zeroed local table through the filter's own routine, casts slots to the function types
// that the fields of EntryPoints declare, and reports whether the table is complete.
template <typename Fn>
void take(Fn &slot, const FilterRoutines &routines, int index)
{
    slot = reinterpret_cast<Fn>(routines[index]);
}

}  // namespace

bool takeEntryPoints(VwGetRtnsFn getRtns, EntryPoints &e)
{
    // Zeroed first, so a slot that getRtns leaves unwritten reads as null in the check below.
    FilterRoutines routines = {};
    getRtns(routines, VW_SLOT_COUNT);
    take(e.streamOpen, routines, VW_SLOT_STREAM_OPEN);
    take(e.streamSection, routines, VW_SLOT_STREAM_SECTION);
    take(e.streamRead, routines, VW_SLOT_STREAM_READ);
    take(e.streamTell, routines, VW_SLOT_STREAM_TELL);
    take(e.streamSeek, routines, VW_SLOT_STREAM_SEEK);
    take(e.getInfo, routines, VW_SLOT_GET_INFO);
    take(e.localUp, routines, VW_SLOT_LOCAL_UP);
    take(e.localDown, routines, VW_SLOT_LOCAL_DOWN);
    take(e.allocProc, routines, VW_SLOT_ALLOC_PROC);
    take(e.freeProc, routines, VW_SLOT_FREE_PROC);
    take(e.setUser, routines, VW_SLOT_SET_USER);
    take(e.setSoRtn, routines, VW_SLOT_SET_SO_RTN);
    take(e.streamClose, routines, VW_SLOT_STREAM_CLOSE);
    // The check goes by slot number, not by field. The fields are already written when it fails,
    // so a caller must not use them after false.
    for (int slot = 0; slot <= VW_SLOT_STREAM_CLOSE; ++slot)
        if (routines[slot] == nullptr)
            return false;
    return true;
}

}  // namespace zavar::render
