/* SPDX-License-Identifier: MIT */
/* Linked against the installed library: once the library has answered its
 * signature, prints the installed header's version string, its version
 * numbers and its soname. */
#include <stdio.h>

#include <zavar_avo.h>

int main(void)
{
    uint32_t signature = 0;
    if (VwGetInfo(&signature, 12, 0) != 1 || signature != VW_INFO_SIGNATURE)
        return 1;
    printf("%s %d.%d.%d %s\n", ZAVAR_AVO_VERSION, ZAVAR_AVO_VERSION_MAJOR, ZAVAR_AVO_VERSION_MINOR,
           ZAVAR_AVO_VERSION_PATCH, ZAVAR_AVO_SONAME);
    return 0;
}
