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

template <typename Fn>
void take(Fn &slot, const FilterRoutines &routines, int index)
{
    slot = reinterpret_cast<Fn>(routines[index]);
}

bool fillEntryPoints(Filter &f, void *getRtns)
{
    FilterRoutines routines = {};
    reinterpret_cast<VwGetRtnsFn>(getRtns)(routines, VW_SLOT_COUNT);
    take(f.streamOpen, routines, VW_SLOT_STREAM_OPEN);
    take(f.streamSection, routines, VW_SLOT_STREAM_SECTION);
    take(f.streamRead, routines, VW_SLOT_STREAM_READ);
    take(f.streamTell, routines, VW_SLOT_STREAM_TELL);
    take(f.streamSeek, routines, VW_SLOT_STREAM_SEEK);
    take(f.getInfo, routines, VW_SLOT_GET_INFO);
    take(f.localUp, routines, VW_SLOT_LOCAL_UP);
    take(f.localDown, routines, VW_SLOT_LOCAL_DOWN);
    take(f.allocProc, routines, VW_SLOT_ALLOC_PROC);
    take(f.freeProc, routines, VW_SLOT_FREE_PROC);
    take(f.setUser, routines, VW_SLOT_SET_USER);
    take(f.setSoRtn, routines, VW_SLOT_SET_SO_RTN);
    take(f.streamClose, routines, VW_SLOT_STREAM_CLOSE);
    for (int slot = 0; slot <= VW_SLOT_STREAM_CLOSE; ++slot)
        if (routines[slot] == nullptr)
            return false;
    return true;
}

// A library that answers the expected signature is a filter of this kind.
bool signatureMatches(const Filter &f)
{
    uint32_t signature = 0;
    return f.getInfo(&signature, 12, 0) == 1 && signature == VW_INFO_SIGNATURE;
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
    else if (!fillEntryPoints(filter, getRtns))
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
