// SPDX-License-Identifier: MIT
#include "filter_loader.h"

#include <dlfcn.h>

#include "quote.h"

namespace zavar::convert {
namespace {

// A library that answers the expected signature is a filter of this kind.
bool signatureMatches(const Filter &f)
{
    uint32_t signature = 0;
    return f.entry.getInfo(&signature, 12, 0) == 1 && signature == VW_INFO_SIGNATURE;
}

// The file the loader took for the library holding `symbol`.
std::string loadedFrom(void *symbol, const std::string &asked)
{
    Dl_info where;
    return ::dladdr(symbol, &where) != 0 && where.dli_fname != nullptr ? where.dli_fname : asked;
}

// Loads `file` as dlopen(3) takes it: a path, or a name that it searches
// for as the dynamic loader does.
bool loadLibrary(const std::string &file, Filter &filter, std::string &error)
{
    void *handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror starts with the file's name as it was given: quoted here.
        error = ::dlerror();
        if (error.rfind(file + ": ", 0) == 0)
            error.replace(0, file.size(), quoteName(file));
        return false;
    }
    void *getRtns = ::dlsym(handle, "VwGetRtns");
    if (getRtns == nullptr)
        error = "no entry table (VwGetRtns not found)";
    else if (!render::takeEntryPoints(reinterpret_cast<VwGetRtnsFn>(getRtns), filter.entry))
        error = "incomplete entry table";
    else if (!signatureMatches(filter))
        error = "not a letter filter (wrong signature)";
    else {
        filter.handle = handle;
        filter.path = loadedFrom(getRtns, file);
        filter.ids = static_cast<const IdEntry *>(::dlsym(handle, "VwPclId"));
        return true;
    }
    ::dlclose(handle);
    return false;
}

}  // namespace

bool loadFilter(const std::string &path, Filter &filter, std::string &error)
{
    // A name without a slash is a file here, never a library that the
    // loader would look up on its search path.
    if (!loadLibrary(path.find('/') == std::string::npos ? "./" + path : path, filter, error))
        return false;
    filter.path = path;
    return true;
}

const char *defaultFilterName() { return ZAVAR_AVO_SONAME; }

bool loadDefaultFilter(const std::string &beside, Filter &filter, std::string &error)
{
    std::string besideError, searchError;
    if (loadLibrary(beside, filter, besideError) || loadLibrary(ZAVAR_AVO_SONAME, filter, searchError))
        return true;
    // dlerror names the file for a file it could not open, not otherwise.
    if (besideError.rfind(quoteName(beside) + ": ", 0) != 0)
        besideError = quoteName(beside) + ": " + besideError;
    error = "not beside the executable (" + besideError + ") nor on the loader's search path (" + searchError + ")";
    return false;
}

void unloadFilter(Filter &filter)
{
    if (filter.handle != nullptr)
        ::dlclose(filter.handle);
    filter.handle = nullptr;
}

}  // namespace zavar::convert
