// SPDX-License-Identifier: MIT
// The renderer's buffer: draining it into the sink while the current line
// stays behind, so that its trailing spaces and its opening can still be
// changed when the line ends.
#include "state.h"

namespace zavar::render {
namespace {

constexpr char kSpaces[] = "                                                                ";

}  // namespace

Renderer::State::State(const EntryPoints &filter, const Options &options, Sink &sink)
    : next(sink.buffer()), limit(sink.buffer() + sink.capacity() - sizeof(Glyph)), filter(filter),
      options(options), sink(sink), base(sink.buffer()), end(sink.buffer() + sink.capacity())
{
    if (options.codePage != nullptr)
        buildGlyphs(options.format, *options.codePage, glyphs);
    else
        std::memset(glyphs, 0, sizeof glyphs);
}

void Renderer::State::writeNumber(uint32_t value)
{
    char digits[10];
    char *p = digits + sizeof digits;
    do {
        *--p = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    write({p, size_t(digits + sizeof digits - p)});
}

// The spaces held back as `debt` belong just before the line's text.
void Renderer::State::drainUpTo(char *upTo)
{
    if (debt == 0 || upTo <= lineText) {
        sink.drain(base, size_t(upTo - base));
        return;
    }
    sink.drain(base, size_t(lineText - base));
    for (; debt > 0; debt -= std::min(debt, sizeof kSpaces - 1))
        sink.drain(kSpaces, std::min(debt, sizeof kSpaces - 1));
    sink.drain(lineText, size_t(upTo - lineText));
}

void Renderer::State::moveToBase(char *from)
{
    const size_t shift = size_t(from - base);
    std::memmove(base, from, size_t(next - from));
    next -= shift;
    lineOpen = lineOpen != nullptr ? lineOpen - shift : nullptr;
    lineText = lineText != nullptr ? lineText - shift : nullptr;
}

void Renderer::State::makeRoom()
{
    if (!lineOpened) {
        drainAll();
        return;
    }
    char *keep = lineOpen != nullptr ? lineOpen : lineText;
    if (size_t(next - keep) <= sink.capacity() / 2) {
        drainUpTo(keep);
        moveToBase(keep);
        return;
    }
    // A line too long to hold: its text goes, its trailing spaces are
    // counted instead of kept.  A line with no text yet keeps its opening,
    // which the end of the input may still take back.
    char *spaces = next;
    while (spaces > lineText && spaces[-1] == ' ')
        --spaces;
    keep = spaces;
    if (spaces > lineText)
        textDrained = true;
    else if (!textDrained && lineOpen != nullptr)
        keep = lineOpen;
    drainUpTo(keep);
    debt += size_t(next - spaces);
    next = spaces;
    if (keep != lineOpen)
        lineOpen = lineText = nullptr;
    moveToBase(keep);
    if (lineText == nullptr)
        lineText = base;
}

void Renderer::State::drainAll()
{
    drainUpTo(next);
    next = base;
    lineOpen = lineText = nullptr;
}

}  // namespace zavar::render
