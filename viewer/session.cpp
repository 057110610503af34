#include "session.h"

#include <cstring>

namespace zavar::view {
namespace {

// The session pointer travels as two 32-bit halves, the high one 0 where
// pointers are 32 bits wide.
void splitPointer(Session *s, uint32_t &low, uint32_t &high)
{
    uint64_t bits = reinterpret_cast<uintptr_t>(s);
    low = uint32_t(bits);
    high = uint32_t(bits >> 32);
}

Session &joinPointer(uint32_t low, uint32_t high)
{
    uint64_t bits = (uint64_t(high) << 32) | low;
    return *reinterpret_cast<Session *>(uintptr_t(bits));
}

void writeSpaces(Output &out, uint32_t count)
{
    while (count > 0) {
        uint32_t n = count < 64 ? count : 64;
        std::memset(out.room(n), ' ', n);
        out.commit(n);
        count -= n;
    }
}

// The held-back spaces, then the character; and any flush on the way.
[[gnu::noinline]] void writeAfterSpaces(Session &s, const Encoded &e)
{
    writeSpaces(*s.out, s.pendingSpaces);
    s.pendingSpaces = 0;
    // The whole entry in one copy: the byte after the encoding is scratch.
    std::memcpy(s.out->room(sizeof e), &e, sizeof e);
    s.out->commit(e.length);
}

void textCharacter(Session &s, uint32_t c)
{
    if (c == ' ') {
        ++s.pendingSpaces;
        return;
    }
    s.lineHasText = true;
    if (s.quiet)
        return;
    const Encoded &e = (*s.charset)[c & 0xFF];
    Output &out = *s.out;
    const uint32_t held = s.pendingSpaces;
    // The common case, at most the one space between words, with no call:
    // the space is written always and covered by the character if not held.
    if (held > 1 || !out.fits(1 + sizeof e)) [[unlikely]] {
        writeAfterSpaces(s, e);
        return;
    }
    char *at = out.room(1 + sizeof e);
    at[0] = ' ';
    std::memcpy(at + held, &e, sizeof e);
    out.commit(held + e.length);
    s.pendingSpaces = 0;
}

// A line break always ends the text line; the end-of-input break ends it
// only when it holds text.  Answers non-zero to stop the read: at the end
// of a page, or when the output has gone.
int32_t endBreak(Session &s, uint32_t type)
{
    bool ends = type == SO_BREAK_LINE || s.lineHasText;
    s.pendingSpaces = 0;
    s.lineHasText = false;
    if (ends && !s.trace && !s.quiet)
        s.out->put('\n');
    if (s.out->failed())
        return 1;
    if (ends && s.pageLines != 0 && ++s.linesOnPage == s.pageLines) {
        s.linesOnPage = 0;
        s.pageFull = true;
        return 1;
    }
    return 0;
}

int32_t textChar(uint32_t c, uint32_t u1, uint32_t u2)
{
    textCharacter(joinPointer(u1, u2), c);
    return 0;
}

int32_t textTaggedChar(uint32_t c, uint32_t, uint32_t u1, uint32_t u2)
{
    textCharacter(joinPointer(u1, u2), c);
    return 0;
}

int32_t textBreak(uint32_t type, uint32_t, uint32_t u1, uint32_t u2)
{
    return endBreak(joinPointer(u1, u2), type);
}

int32_t ignore1(uint32_t, uint32_t, uint32_t) { return 0; }
int32_t ignore2(uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }

void traceLine(Session &s, int number, const uint32_t *args, int count)
{
    if (s.quiet)
        return;
    Output &out = *s.out;
    out.writeNumber(unsigned(number));
    for (int i = 0; i < count; ++i) {
        out.put(' ');
        out.writeNumber(args[i]);
    }
    out.put('\n');
}

// Character calls also mark the line, so pages count the same lines in
// both modes.
template <int Number>
int32_t trace1(uint32_t a, uint32_t u1, uint32_t u2)
{
    Session &s = joinPointer(u1, u2);
    traceLine(s, Number, &a, 1);
    if (Number == SO_CHAR && a != ' ')
        s.lineHasText = true;
    return 0;
}

template <int Number>
int32_t trace2(uint32_t a, uint32_t b, uint32_t u1, uint32_t u2)
{
    Session &s = joinPointer(u1, u2);
    uint32_t args[2] = {a, b};
    traceLine(s, Number, args, 2);
    if (Number == SO_TAGGEDCHAR && a != ' ')
        s.lineHasText = true;
    return Number == SO_BREAK ? endBreak(s, a) : 0;
}

struct Registration {
    int16_t number;
    SoRoutine text;
    SoRoutine trace;
};

template <typename Fn>
SoRoutine so(Fn fn)
{
    return reinterpret_cast<SoRoutine>(fn);
}

const Registration registrations[] = {
    {SO_CHAR, so(textChar), so(trace1<SO_CHAR>)},
    {SO_TAGGEDCHAR, so(textTaggedChar), so(trace2<SO_TAGGEDCHAR>)},
    {SO_SETTING_B, so(ignore1), so(trace1<SO_SETTING_B>)},
    {SO_SETTING_A, so(ignore1), so(trace1<SO_SETTING_A>)},
    {SO_SETTING_C, so(ignore2), so(trace2<SO_SETTING_C>)},
    {SO_BREAK, so(textBreak), so(trace2<SO_BREAK>)},
    {SO_SECTION, so(ignore1), so(trace1<SO_SECTION>)},
};

}  // namespace

void registerSession(const Filter &filter, Session &session, PclProc *proc)
{
    for (const Registration &r : registrations)
        filter.setSoRtn(r.number, session.trace ? r.trace : r.text, proc);
    uint32_t low, high;
    splitPointer(&session, low, high);
    filter.setUser(low, high, proc);
}

}  // namespace zavar::view
