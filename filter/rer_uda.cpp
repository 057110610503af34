// SPDX-License-Identifier: MIT
// File access: the buffered character reader over a host file, and the
// block layer with the opening of a second file beside the first.
#include <cstdlib>
#include <cstring>

#include "charfile.h"

extern "C" {

CharFile *VwBlockToChar(HostFile *host)
{
    auto *file = static_cast<CharFile *>(std::malloc(sizeof(CharFile)));
    if (file == nullptr)
        return nullptr;
    file->bufferStart = 0;
    file->filled = 0;
    file->remaining = 0;
    file->host = host;
    return file;
}

HostFile *VwCharToBlock(CharFile *file)
{
    HostFile *host = file->host;
    std::free(file);
    return host;
}

int32_t vxfilbuf(CharFile *file)
{
    HostFile *host = file->host;
    file->bufferStart += file->filled;
    // Seek only when the host file does not already stand at the block.
    uint32_t at;
    if (host->xTell(host, &at) != 0 || at != file->bufferStart)
        host->xSeek(host, VW_SEEK_SET, static_cast<int32_t>(file->bufferStart));
    if (host->xRead(host, file->buffer, VW_BLOCK_SIZE, &file->filled) != 0)
        file->filled = 0;
    if (file->filled == 0) {
        // Past the end the count saturates rather than wrap to positive and
        // hand out stale buffer bytes.
        if (file->remaining == INT16_MIN)
            file->remaining = INT16_MIN + 1;
        return -1;
    }
    file->remaining = static_cast<int16_t>(file->filled - 1);
    file->next = file->buffer + 1;
    return file->buffer[0];
}

uint32_t VwCharTell(CharFile *file)
{
    return file->bufferStart + (file->filled - static_cast<uint32_t>(static_cast<int32_t>(file->remaining)));
}

int32_t VwCharSeek(CharFile *file, int32_t offset, int16_t origin)
{
    HostFile *host = file->host;
    uint32_t target;
    if (origin == VW_SEEK_CUR) {
        target = VwCharTell(file) + static_cast<uint32_t>(offset);
    } else if (origin == VW_SEEK_END) {
        if (host->xSeek(host, VW_SEEK_END, offset) != 0 || host->xTell(host, &target) != 0)
            return -1;
    } else {
        target = static_cast<uint32_t>(offset);
    }
    if (file->bufferStart <= target && target < file->bufferStart + file->filled) {
        uint32_t index = target - file->bufferStart;
        file->remaining = static_cast<int16_t>(file->filled - index);
        file->next = file->buffer + index;
        return 0;
    }
    // Outside the block: drop it; the next fetch refills at the target.
    file->filled = 0;
    file->remaining = 0;
    int32_t failed = host->xSeek(host, VW_SEEK_SET, static_cast<int32_t>(target));
    file->bufferStart = target;
    return failed != 0 ? -1 : 0;
}

int32_t VwBlockRead(HostFile *file, void *dest, uint16_t wanted, uint16_t *got)
{
    uint32_t count = 0;
    int32_t failed = file->xRead(file, dest, wanted, &count);
    *got = static_cast<uint16_t>(count);
    return failed != 0 ? -1 : 0;
}

int32_t VwBlockSeek(HostFile *file, int32_t offset, uint16_t origin)
{
    return file->xSeek(file, origin, offset) != 0 ? -1 : 0;
}

uint32_t VwBlockTell(HostFile *file)
{
    uint32_t position;
    return file->xTell(file, &position) != 0 ? UINT32_MAX : position;
}

int32_t VwBlockClose(HostFile *file)
{
    file->xClose(file);
    return 0;
}

HostFile *VwBlockOpen(HostFile *reference, const char *name, int16_t)
{
    if (name[0] == '\0')
        return VW_BAD_HOSTFILE;
    HostFile *opened;
    if (reference->xOpen(&opened, VW_SPEC_NAME, name, 1) == 0)
        return opened;

    // The base name follows the last '\', '/' or ':'; a separator that is
    // the name's first byte stays part of it.
    const char *end = name + std::strlen(name);
    const char *base = end;
    while (*base != '\\' && *base != '/' && *base != ':' && base != name)
        --base;
    if (base != name)
        ++base;
    size_t length = static_cast<size_t>(end - base);
    // A shortened name could open the wrong file.
    if (length >= VW_BASE_NAME_SIZE)
        return VW_BAD_HOSTFILE;

    SiblingSpec spec;
    spec.reference = reference;
    std::memcpy(spec.baseName, base, length + 1);
    if (reference->xOpen(&opened, VW_SPEC_SIBLING, &spec, 1) == 0)
        return opened;
    return VW_BAD_HOSTFILE;
}

CharFile *VwCharBlockOpen(CharFile *file, const char *name, int16_t unused)
{
    HostFile *host = VwBlockOpen(file->host, name, unused);
    if (host == VW_BAD_HOSTFILE)
        return VW_BAD_CHARFILE;
    CharFile *opened = VwBlockToChar(host);
    if (opened == nullptr) {
        VwBlockClose(host);
        return VW_BAD_CHARFILE;
    }
    return opened;
}

int32_t VwCharBlockClose(CharFile *file)
{
    VwBlockClose(VwCharToBlock(file));
    return 0;
}

}  // extern "C"
