/* SPDX-License-Identifier: MIT */
/* Exits 0 when the C library's iconv converts code page 437, which
 * rendering text needs; a cross sysroot may ship no conversion modules. */
#include <iconv.h>

int main(void)
{
    iconv_t cd = iconv_open("UTF-32LE", "CP437");
    if (cd == (iconv_t)-1)
        return 1;
    iconv_close(cd);
    return 0;
}
