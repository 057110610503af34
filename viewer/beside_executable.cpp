// SPDX-License-Identifier: MIT
// Where the viewer's own library lies: beside the executable, installed or
// in the build tree.  Only the viewer is built with these places.
#include <filesystem>
#include <system_error>
#include <unistd.h>

#include "beside_executable.h"
#include "zavar_avo.h"

namespace zavar::view {
namespace {

// Directory of the running executable, with a trailing '/', or "".
std::string executableDir()
{
    std::error_code error;
    std::string exe = std::filesystem::read_symlink("/proc/self/exe", error).string();
    return error ? std::string() : exe.substr(0, exe.rfind('/') + 1);
}

}  // namespace

std::string besideExecutable()
{
    std::string dir = executableDir();
    std::string installed = dir + ZAVAR_VIEW_LIBDIR_FROM_BINDIR "/" ZAVAR_AVO_SONAME;
    std::string built = dir + ZAVAR_VIEW_BUILT_FILTER;
    // An installed viewer finds the installed library; in the build tree the
    // installed place does not exist and the built library is used.
    if (::access(installed.c_str(), F_OK) != 0 && ::access(built.c_str(), F_OK) == 0)
        return built;
    return installed;
}

}  // namespace zavar::view
