// SPDX-License-Identifier: MIT
// File names in messages, quoted as coreutils quotes them, so that no name
// can move the cursor, recolour the terminal or forge a line of its own.
#ifndef ZAVAR_CONVERT_QUOTE_H
#define ZAVAR_CONVERT_QUOTE_H

#include <string>
#include <string_view>

namespace zavar::convert {

// `name` as it is when the shell would take it as one plain word; else in
// single quotes, with "it's" in double quotes, and every byte that is no
// printable character of the locale's LC_CTYPE as $'\033' or $'\n'.
std::string quoteName(std::string_view name);

}  // namespace zavar::convert

#endif
