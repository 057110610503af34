// SPDX-License-Identifier: MIT
// The rendering options every host offers, defined once: their defaults,
// their limits, the formats and character sets they take, and the one
// check that each host calls.  A host names an option in its own way
// (--page-lines, page_lines, pageLines) and turns an OptionError into its
// own kind of error, keeping the words.  A new option is one more entry
// in Option and optionTable, and a field of Given and Settings.
#ifndef ZAVAR_RENDER_OPTIONS_H
#define ZAVAR_RENDER_OPTIONS_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "charset.h"
#include "render.h"

namespace zavar::render {

enum class Option { format, charset, page, pageLines };

// What a whole-number option takes.
struct OptionRange {
    Option option;
    uint32_t min, max;
};

inline constexpr uint32_t defaultPageLines = 66;
// The most lines a page holds: more shows nothing a reader can take in and
// costs a page of the web host time and memory.
inline constexpr uint32_t maxPageLines = 10000;
inline constexpr std::string_view defaultCharset = "cp437";
// The character set name that asks for the code page to be found from the
// letter's text; the default one serves until it is.
inline constexpr std::string_view autoCharset = "auto";
// Whether `name` is autoCharset, in any case.
bool isAutoCharset(std::string_view name);

inline constexpr OptionRange optionRanges[] = {
    {Option::page, 0, UINT32_MAX},  // 0: the whole letter
    {Option::pageLines, 1, maxPageLines},
};

// Why an option's value cannot be taken.
enum class Fault {
    none,
    unknown,     // no format or character set of that name
    empty,       // an empty name
    nul,         // the name holds a NUL character
    range,       // a number outside the option's range
    notOneByte,  // a character set that is not one byte per character, or keeps no space
    rawEncoded,  // raw bytes asked for a format that holds UTF-8 only
};

struct OptionError {
    Fault fault = Fault::none;
    Option option = Option::format;
    std::string value;  // the value refused, as text
    std::string why;    // the words after "invalid value 'VALUE' for NAME: "

    explicit operator bool() const { return fault != Fault::none; }
};

// The options as a host received them, not yet checked.
struct Given {
    std::string_view format = "text";
    std::optional<std::string_view> charset;  // none: the default for the format
    uint64_t page = 0;
    uint64_t pageLines = defaultPageLines;
    std::span<const BuiltInCodePage> builtIn;  // code pages the host's iconv lacks
    // Only the built-in code pages (and raw) are taken, by name or alias:
    // for a host whose C library converts differently from the native one.
    bool builtInOnly = false;
    const CodePage *loaded = nullptr;  // the code page of that name, loaded already
};

// The options of one rendering, checked, the code page loaded.
struct Settings {
    Format format = Format::text;
    CodePage codePage;       // none (an empty name) for a trace that was given none
    bool detect = false;     // charset auto: found from the text; codePage is the default
    uint32_t page = 0;
    uint32_t pageLines = defaultPageLines;

    bool hasCodePage() const { return !codePage.name.empty(); }
    // The renderer's options, with the HTML title `title`.
    Options options(std::string_view title = {}) const;
};

// The words that list the formats: "text, html, json, trace or pdf".
extern const char formatList[];

// Checks `given` and fills `settings`; the first option refused, if any.
OptionError settle(const Given &given, Settings &settings);
// Checks a whole-number option alone, for a host that takes it apart.
OptionError checkCount(Option option, uint64_t value);
// The range of a whole-number option.
const OptionRange &rangeOf(Option option);

// The character set a host uses when none is given: raw bytes where the
// output is bytes and the format passes them (text, trace), else cp437.
std::string_view charsetFor(Format format, bool asBytes);

}  // namespace zavar::render

#endif
