// SPDX-License-Identifier: MIT
// The DOS code pages built into the web module, for where its C library's
// iconv lacks them: tables that the build writes from the build machine's
// iconv (code_page_table.cpp), so they convert as the native viewer does.
#ifndef ZAVAR_WEBHOST_CODE_PAGES_H
#define ZAVAR_WEBHOST_CODE_PAGES_H

#include <span>

#include "charset.h"

namespace zavar::web {

std::span<const render::BuiltInCodePage> builtInCodePages();

}  // namespace zavar::web

#endif
