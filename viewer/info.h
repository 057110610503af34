// The filter's identity and numbered information, as --info shows them.
#ifndef ZAVAR_VIEW_INFO_H
#define ZAVAR_VIEW_INFO_H

#include "filter_loader.h"
#include "output.h"

namespace zavar::view {

void writeInfo(const Filter &filter, Output &out);

}  // namespace zavar::view

#endif
