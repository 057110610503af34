// SPDX-License-Identifier: MIT
// Loads the filter library at run time, as a document-viewing host does,
// and holds its entry points.
#ifndef ZAVAR_CONVERT_FILTER_LOADER_H
#define ZAVAR_CONVERT_FILTER_LOADER_H

#include <string>

#include "entry_points.h"
#include "zavar_avo.h"

namespace zavar::convert {

struct Filter {
    void *handle = nullptr;
    std::string path;  // the library file as it was found
    const IdEntry *ids = nullptr;  // the exported identity table, if any

    render::EntryPoints entry;
};

// Loads the library file `path` and fills `filter`; on failure returns
// false with the reason in `error` and nothing left loaded.
bool loadFilter(const std::string &path, Filter &filter, std::string &error);

// The default library's name: its soname.
const char *defaultFilterName();

// Loads the library file `beside` (the one installed or built beside the
// host), or else the one the dynamic loader finds by its soname
// (LD_LIBRARY_PATH, the cache, the system folders).  When neither loads,
// `error` gives both reasons.
bool loadDefaultFilter(const std::string &beside, Filter &filter, std::string &error);

void unloadFilter(Filter &filter);

}  // namespace zavar::convert

#endif
