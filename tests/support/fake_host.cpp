// SPDX-License-Identifier: MIT
#include "fake_host.h"

#include <algorithm>
#include <cstring>

namespace fake {

// Starts empty in each thread, and open() fails there until a hook is set.
thread_local MemoryFile::OpenHook MemoryFile::onOpen;

MemoryFile::MemoryFile(std::string b) : bytes(std::move(b))
{
    // The table is filled by position, so the entries must keep the order of HostFile's members,
    // null slots included.
    record_.base = {close, read, nullptr, seek, tell, nullptr, open};
    record_.self = this;
}

// Works only while `base` is the first member of Record, so that both have the same address.
MemoryFile *MemoryFile::of(HostFile *host) { return reinterpret_cast<Record *>(host)->self; }

// Replaces any earlier failWhen. Calls already made count too: after three reads, failNth(Read, 2)
// no longer fails anything.
void MemoryFile::failNth(HostCall::Kind kind, int k)
{
    failWhen = [kind, k](HostCall::Kind which, int n) { return which == kind && n == k; };
}

void MemoryFile::failFrom(HostCall::Kind kind, int k)
{
    failWhen = [kind, k](HostCall::Kind which, int n) { return which == kind && n >= k; };
}

bool MemoryFile::fails(HostCall::Kind kind)
{
    // Counts even without a failWhen, so a condition set later still sees the true call number.
    int n = ++counts[kind];
    return failWhen && failWhen(kind, n);
}

int32_t MemoryFile::close(HostFile *host)
{
    MemoryFile *f = of(host);
    // Logged before the failure check, as in the other routines, so `calls` also holds the calls
    // that fail.
    f->calls.push_back({HostCall::Close});
    return f->fails(HostCall::Close) ? 1 : 0;
}

int32_t MemoryFile::read(HostFile *host, void *dest, uint32_t wanted, uint32_t *got)
{
    MemoryFile *f = of(host);
    f->calls.push_back({HostCall::Read, wanted});
    if (f->fails(HostCall::Read))
        return 1;
    uint32_t size = static_cast<uint32_t>(f->bytes.size());
    // A seek may leave the position past the end, where size - position would wrap, hence the test
    // first. With 10 bytes, position 8 and 4 wanted, 2 are handed out; at the end the read
    // succeeds with a count of 0.
    uint32_t count = f->position >= size ? 0 : std::min({wanted, size - f->position, f->readLimit});
    std::memcpy(dest, f->bytes.data() + f->position, count);
    f->position += count;
    *got = count;
    return 0;
}

int32_t MemoryFile::seek(HostFile *host, int32_t origin, int32_t offset)
{
    MemoryFile *f = of(host);
    f->calls.push_back({HostCall::Seek, origin, offset});
    if (f->fails(HostCall::Seek))
        return 1;
    int64_t base = origin == VW_SEEK_SET ? 0 : origin == VW_SEEK_CUR ? f->position : static_cast<int64_t>(f->bytes.size());
    // From the start the offset is taken as unsigned, so -1 means 4294967295 and the upper half of
    // the range can be reached. The other origins add a signed offset in 64 bits, so a result out
    // of range shows instead of wrapping: -12 from position 10 gives -2.
    int64_t target = origin == VW_SEEK_SET ? static_cast<uint32_t>(offset) : base + offset;
    // Also catches unknown origins, which were given the end as base above. A target past the last
    // byte is accepted.
    if (origin < VW_SEEK_SET || origin > VW_SEEK_END || target < 0 || target > UINT32_MAX)
        return 1;
    f->position = static_cast<uint32_t>(target);
    return 0;
}

int32_t MemoryFile::tell(HostFile *host, uint32_t *position)
{
    MemoryFile *f = of(host);
    f->calls.push_back({HostCall::Tell});
    if (f->fails(HostCall::Tell))
        return 1;
    *position = f->position;
    return 0;
}

int32_t MemoryFile::open(HostFile **opened, int32_t specType, const void *spec, int32_t flags)
{
    return onOpen ? onOpen(opened, specType, spec, flags) : 1;
}

namespace {

// A routine is not told its own number, so each number gets its own instance with N built in.
template <int N> int32_t record1(uint32_t a, uint32_t u1, uint32_t u2)
{
    Recorder::from(u1, u2)->calls.push_back({N, {a}, u1, u2});
    return 0;
}

template <int N> int32_t record2(uint32_t a, uint32_t b, uint32_t u1, uint32_t u2)
{
    Recorder *rec = Recorder::from(u1, u2);
    rec->calls.push_back({N, {a, b}, u1, u2});
    // The break is recorded before onBreak runs, so the callback already finds it in `calls`.
    return N == SO_BREAK && rec->onBreak ? rec->onBreak(a) : 0;
}

}  // namespace

uint32_t Recorder::user1() const { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this)); }
// Widened to 64 bits before the shift, because shifting a 32-bit pointer value by 32 is undefined;
// there this half is 0.
uint32_t Recorder::user2() const { return static_cast<uint32_t>(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this)) >> 32); }

Recorder *Recorder::from(uint32_t user1, uint32_t user2)
{
    return reinterpret_cast<Recorder *>(static_cast<uintptr_t>(static_cast<uint64_t>(user2) << 32 | user1));
}

// The user values hold this recorder's address, so it must not move or die while the stream can
// still call the routines.
void Recorder::attach(PclProc *proc)
{
    VwSetSoRtn(SO_CHAR, reinterpret_cast<SoRoutine>(record1<SO_CHAR>), proc);
    VwSetSoRtn(SO_TAGGEDCHAR, reinterpret_cast<SoRoutine>(record2<SO_TAGGEDCHAR>), proc);
    VwSetSoRtn(SO_SETTING_B, reinterpret_cast<SoRoutine>(record1<SO_SETTING_B>), proc);
    VwSetSoRtn(SO_SETTING_A, reinterpret_cast<SoRoutine>(record1<SO_SETTING_A>), proc);
    VwSetSoRtn(SO_SETTING_C, reinterpret_cast<SoRoutine>(record2<SO_SETTING_C>), proc);
    VwSetSoRtn(SO_BREAK, reinterpret_cast<SoRoutine>(record2<SO_BREAK>), proc);
    VwSetSoRtn(SO_SECTION, reinterpret_cast<SoRoutine>(record1<SO_SECTION>), proc);
    VwSetUser(user1(), user2(), proc);
}

bool isPlaceholder(SoRoutine routine) { return routine == reinterpret_cast<SoRoutine>(SODummy); }

std::optional<int32_t> callRoutine(SoRoutine routine, uint32_t arg1, uint32_t arg2, uint32_t user1, uint32_t user2)
{
    if (isPlaceholder(routine))
        return std::nullopt;
    return reinterpret_cast<SoRoutine2>(routine)(arg1, arg2, user1, user2);
}

std::string str(const OutCall &call)
{
    std::string s = std::to_string(call.number);
    for (uint32_t arg : call.args)
        s += ' ' + std::to_string(arg);
    return s;
}

std::vector<std::string> Recorder::lines() const
{
    std::vector<std::string> out;
    for (const OutCall &call : calls)
        out.push_back(str(call));
    return out;
}

// Also true when nothing was recorded.
bool Recorder::userValuesIntact() const
{
    return std::all_of(calls.begin(), calls.end(),
                       [this](const OutCall &c) { return c.user1 == user1() && c.user2 == user2(); });
}

Stream::Stream(std::string bytes) : file(std::move(bytes))
{
    proc = VwAllocProc();
    VwLocalUp(file.host(), &chr, proc);
    // Needs the proc from VwAllocProc, and comes before the open so that output calls made during
    // it are recorded too.
    rec.attach(proc);
    openResult = VwStreamOpen(chr, 0, 0, &info, proc);
}

// Runs before the members are destroyed, so `file` and `rec` can still answer calls made while
// closing. The proc goes last because VwLocalDown takes it.
Stream::~Stream()
{
    HostFile *host = nullptr;
    VwStreamClose(0, 0);
    if (chr != nullptr)
        VwLocalDown(chr, &host, proc);
    VwFreeProc(proc);
}

uint32_t Stream::tell()
{
    uint32_t position = 0;
    VwStreamTell(chr, &position);
    return position;
}

std::vector<std::string> readAll(const std::string &bytes)
{
    Stream s(bytes);
    s.read();
    return s.rec.lines();
}

Lines plain(std::string_view text)
{
    Lines out;
    // Read as unsigned, so byte 0x82 gives "1 130" and not a negative number.
    for (unsigned char ch : text)
        out.push_back("1 " + std::to_string(ch));
    return out;
}

Lines tagged(std::string_view text)
{
    Lines out;
    for (unsigned char ch : text)
        out.push_back("2 " + std::to_string(ch) + " 7");
    return out;
}

Lines settings(uint32_t headerNumber)
{
    // Header number 5 gives "11 0 720", as 5 * 144 = 720.
    return {"6 1", "5 14", "11 0 " + std::to_string(headerNumber * 144u)};
}

Lines brk(uint32_t type) { return {"13 " + std::to_string(type) + " 0"}; }

// Keeps the order of the parts: join({plain("A"), brk(2)}) gives "1 65", "13 2 0".
Lines join(std::initializer_list<Lines> parts)
{
    Lines out;
    for (const Lines &part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

}  // namespace fake
