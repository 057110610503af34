// Loads the filter library at run time, as a document-viewing host does,
// and holds its entry points.
#ifndef ZAVAR_VIEW_FILTER_LOADER_H
#define ZAVAR_VIEW_FILTER_LOADER_H

#include <string>

#include "entry_points.h"
#include "zavar_avo.h"

namespace zavar::view {

struct Filter {
    void *handle = nullptr;
    std::string path;
    const IdEntry *ids = nullptr;  // the exported identity table, if any

    render::EntryPoints entry;
};

// The library installed or built beside this executable.
std::string defaultFilterPath();

// Loads `path` and fills `filter`; on failure returns false with the reason
// in `error` and nothing left loaded.
bool loadFilter(const std::string &path, Filter &filter, std::string &error);

void unloadFilter(Filter &filter);

}  // namespace zavar::view

#endif
