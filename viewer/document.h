// One file through the filter's whole stream lifecycle.
#ifndef ZAVAR_VIEW_DOCUMENT_H
#define ZAVAR_VIEW_DOCUMENT_H

#include <cstdint>

#include "descriptor_sink.h"
#include "filter_loader.h"
#include "render.h"

namespace zavar::view {

struct ViewOptions {
    render::Format format = render::Format::text;
    render::CodePage codePage;  // from --charset; cp437 unless it says
    uint32_t page = 0;          // 0: the whole letter
    uint32_t pageLines = 66;
};

// Shows the file `name` ("-" is standard input) on `out`.  Returns false,
// after a message on stderr, when the file cannot be shown.
bool showFile(const Filter &filter, const char *name, const ViewOptions &options, DescriptorSink &out);

// Writes "zavar-view: WHAT: WHY" on stderr.
void complain(const char *what, const char *why);

}  // namespace zavar::view

#endif
