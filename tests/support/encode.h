// SPDX-License-Identifier: MIT
// Test text in a code page, through the C library's iconv, for the tests
// that make letters in the pages they are read in.
#ifndef ZAVAR_TESTS_ENCODE_H
#define ZAVAR_TESTS_ENCODE_H

#include <iconv.h>

#include <string>

// `utf8` in code page `page`; what iconv cannot convert is left out.
inline std::string encode(const std::string &utf8, const char *page)
{
    iconv_t cd = iconv_open(page, "UTF-8");
    std::string out(utf8.size() * 2, '\0');
    char *in = const_cast<char *>(utf8.data()), *to = out.data();
    size_t inLeft = utf8.size(), outLeft = out.size();
    iconv(cd, &in, &inLeft, &to, &outLeft);
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    return out;
}

#endif
