// SPDX-License-Identifier: MIT
// The filter's identity and numbered information, as --info shows them.
#ifndef ZAVAR_CONVERT_INFO_H
#define ZAVAR_CONVERT_INFO_H

#include <string>

#include "filter_loader.h"

namespace zavar::convert {

// Appends the identity and items 1 to 12, one "label: value" line each.
void writeInfo(const Filter &filter, std::string &out);

}  // namespace zavar::convert

#endif
