// SPDX-License-Identifier: MIT
// The code pages built into the web module, every one it takes: tables
// that the build writes from the build machine's iconv
// (code_page_table.cpp), so they convert as the native viewer does, where
// the module's C library lacks some and converts others differently.
#ifndef ZAVAR_WEBHOST_CODE_PAGES_H
#define ZAVAR_WEBHOST_CODE_PAGES_H

#include <span>

#include "charset.h"
#include "options.h"

namespace zavar::web {

std::span<const render::BuiltInCodePage> builtInCodePages();

// The rendering options' check as every host makes it, with the code pages
// of this module and no other.
render::OptionError settle(render::Given given, render::Settings &settings);

}  // namespace zavar::web

#endif
