// SPDX-License-Identifier: MIT
// Names of up to 300 bytes opened beside a file, directly and for a reader:
// the second open gets the base name (after the last '\', '/' or ':', a
// leading separator kept) in a terminated SiblingSpec naming the reference,
// nothing is written beyond that record, and the result is the handle the
// host gave or -1.
#include <algorithm>
#include <cstring>
#include <string>

#include "check.h"
#include "fake_host.h"

namespace {

std::string baseNameOf(const std::string &name)
{
    size_t last = name.find_last_of("\\/:");
    return last == std::string::npos || last == 0 ? name : name.substr(last + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The first byte says which opens succeed and which layer opens; the
    // name follows, up to its first zero byte.
    const uint8_t flags = size > 0 ? data[0] : 0;
    const bool byNameOpens = flags & 1, besideOpens = flags & 2, viaReader = flags & 4;
    std::string name(reinterpret_cast<const char *>(data) + (size > 0), std::min<size_t>(size - (size > 0), 300));
    name = name.substr(0, name.find('\0'));

    fake::MemoryFile reference("ref"), opened("new");
    int byName = 0, beside = 0;
    fake::MemoryFile::onOpen = [&](HostFile **result, int32_t specType, const void *spec, int32_t flags) {
        check(flags == 1);
        if (specType == VW_SPEC_NAME) {
            check(++byName == 1 && beside == 0 && static_cast<const char *>(spec) == name);
            if (!byNameOpens)
                return 1;
        } else {
            check(specType == VW_SPEC_SIBLING && ++beside == 1);
            // Copied whole: reading past the record would be caught here.
            SiblingSpec copy;
            std::memcpy(&copy, spec, sizeof copy);
            check(copy.reference == reference.host());
            check(std::memchr(copy.baseName, '\0', sizeof copy.baseName) != nullptr);
            check(copy.baseName == baseNameOf(name));
            if (!besideOpens)
                return 1;
        }
        *result = opened.host();
        return 0;
    };

    bool gotFile;
    if (viaReader) {
        CharFile *chr = VwBlockToChar(reference.host());
        CharFile *second = VwCharBlockOpen(chr, name.c_str(), 0);
        gotFile = second != VW_BAD_CHARFILE;
        if (gotFile)
            check(VwCharBlockClose(second) == 0 && opened.calls.back().kind == fake::HostCall::Close);
        VwCharToBlock(chr);
    } else {
        HostFile *file = VwBlockOpen(reference.host(), name.c_str(), 0);
        gotFile = file != VW_BAD_HOSTFILE;
        check(!gotFile || file == opened.host());
    }
    fake::MemoryFile::onOpen = nullptr;

    // Empty names reach no host; a failed first open is followed by the
    // second, unless the base name cannot fit the record (then -1).
    const bool fits = baseNameOf(name).size() < VW_BASE_NAME_SIZE;
    check(byName == (name.empty() ? 0 : 1));
    check(beside == (!name.empty() && !byNameOpens && fits ? 1 : 0));
    check(gotFile == (byName == 1 && (byNameOpens || (beside == 1 && besideOpens))));
    check(reference.calls.empty());
    return 0;
}
