// SPDX-License-Identifier: MIT
// The per-stream record and the field of each output routine number.
#ifndef ZAVAR_AVO_PCLPROC_H
#define ZAVAR_AVO_PCLPROC_H

#include "zavar_avo.h"

extern "C" struct PclProc {
    uint32_t saveData;            // 4 bytes for the host, never interpreted
    uint32_t headerNumber;        // from the letter header
    const char *commandNames[4];  // the cells of VwPclInit
    CharFile *charFile;
    uint8_t commandTag;           // passed with every dot-command character
    SoRoutine outputRoutines[SO_ROUTINE_COUNT];  // see soField
    uint32_t user1;
    uint32_t user2;
};

// Field of routine number 1..65: fields hold 1 to 13, then 15, 16, 14,
// then 17 to 65.
constexpr int soField(int number)
{
    return number == 14 ? 15 : number == 15 || number == 16 ? number - 2 : number - 1;
}

#endif
