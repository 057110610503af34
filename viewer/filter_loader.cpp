#include "filter_loader.h"

#include <climits>
#include <dlfcn.h>
#include <unistd.h>

namespace zavar::view {
namespace {

// Directory of the running executable, with a trailing '/', or "".
std::string executableDir()
{
    char path[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    std::string exe(path, size_t(n));
    return exe.substr(0, exe.rfind('/') + 1);
}

// A library that answers the expected signature is a filter of this kind.
bool signatureMatches(const Filter &f)
{
    uint32_t signature = 0;
    return f.entry.getInfo(&signature, 12, 0) == 1 && signature == VW_INFO_SIGNATURE;
}

}  // namespace

std::string defaultFilterPath()
{
    std::string dir = executableDir();
    std::string installed = dir + ZAVAR_VIEW_INSTALLED_FILTER;
    std::string built = dir + ZAVAR_VIEW_BUILT_FILTER;
    // An installed viewer finds the installed library; in the build tree the
    // installed place does not exist and the built library is used.
    if (::access(installed.c_str(), F_OK) != 0 && ::access(built.c_str(), F_OK) == 0)
        return built;
    return installed;
}

bool loadFilter(const std::string &path, Filter &filter, std::string &error)
{
    // A name without a slash is a file here, never a library that the
    // loader would look up on its search path.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    void *handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        error = ::dlerror();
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
        filter.path = path;
        filter.ids = static_cast<const IdEntry *>(::dlsym(handle, "VwPclId"));
        return true;
    }
    ::dlclose(handle);
    return false;
}

void unloadFilter(Filter &filter)
{
    if (filter.handle != nullptr)
        ::dlclose(filter.handle);
    filter.handle = nullptr;
}

}  // namespace zavar::view
