// SPDX-License-Identifier: MIT
// The filter's identity and numbered information, as --info shows them.
#ifndef ZAVAR_CONVERT_INFO_H
#define ZAVAR_CONVERT_INFO_H

#include <string>
#include <vector>

#include "filter_loader.h"

namespace zavar::convert {

// One line of the information: "format name", "item 3", ... and its value
// as shown.  A filter with several identities repeats their labels.
struct InfoField {
    std::string label;
    std::string value;
};

// The library's path, the identity and items 1 to 12, in their order.
std::vector<InfoField> infoFields(const Filter &filter);

// Appends the fields, one "label: value" line each.
void writeInfo(const Filter &filter, std::string &out);

}  // namespace zavar::convert

#endif
