// SPDX-License-Identifier: MIT
#include "options.h"

#include <algorithm>
#include <strings.h>

namespace zavar::render {
namespace {

// Turns the options a host received into checked Settings, stopping at the first one refused. The
// format is settled first, because it decides whether a character set is needed and whether raw
// bytes are allowed; the two numbers come last. A refusal travels as an OptionError, and a default
// one, whose fault is none, means the value was accepted.
OptionError refuse(Fault fault, Option option, std::string value, std::string why)
{
    return {fault, option, std::move(value), std::move(why)};
}

// A name of a format or character set: neither empty nor holding a NUL,
// which C strings would cut it at.
OptionError checkName(Option option, std::string_view name)
{
    if (name.empty())
        return refuse(Fault::empty, option, {}, "empty");
    if (name.find('\0') != std::string_view::npos)
        return refuse(Fault::nul, option, std::string(name), "a name holds no NUL character");
    return {};
}

}  // namespace

const char formatList[] = "text, html, json, trace or pdf";

const OptionRange &rangeOf(Option option)
{
    // The option must have an entry in optionRanges, as page and pageLines do; format and charset
    // have none.
    return *std::find_if(std::begin(optionRanges), std::end(optionRanges),
                         [&](const OptionRange &range) { return range.option == option; });
}

OptionError checkCount(Option option, uint64_t value)
{
    const OptionRange &range = rangeOf(option);
    if (value >= range.min && value <= range.max)
        return {};
    // A maximum of UINT32_MAX is worded as no upper limit; pageLines reads "1 to 10000".
    std::string why = range.max == UINT32_MAX
        ? (range.min == 0 ? "0 (the whole letter) or a page number" : "at least " + std::to_string(range.min))
        : std::to_string(range.min) + " to " + std::to_string(range.max);
    return refuse(Fault::range, option, std::to_string(value), why);
}

Options Settings::options(std::string_view title) const
{
    // The result points at this object's own code page, so the Settings must outlive it.
    return {format, hasCodePage() ? &codePage : nullptr, page, pageLines, title};
}

std::string_view charsetFor(Format format, bool asBytes)
{
    return asBytes && (format == Format::text || format == Format::trace) ? "raw" : defaultCharset;
}

bool isAutoCharset(std::string_view name)
{
    // Equal sizes come first: strncasecmp then compares whole names, and neither view needs a
    // closing NUL.
    return name.size() == autoCharset.size() && strncasecmp(name.data(), autoCharset.data(), name.size()) == 0;
}

OptionError settle(const Given &given, Settings &settings)
{
    settings = Settings{};
    if (OptionError error = checkName(Option::format, given.format))
        return error;
    if (!parseFormat(given.format, settings.format))
        return refuse(Fault::unknown, Option::format, std::string(given.format), formatList);
    // A trace given no character set skips this block, and its empty code page name makes
    // hasCodePage false.
    if (given.charset || settings.format != Format::trace) {
        std::string_view name = given.charset.value_or(defaultCharset);
        if (OptionError error = checkName(Option::charset, name))
            return error;
        if (isAutoCharset(name)) {
            settings.detect = true;
            name = defaultCharset;
        }
        std::string why;
        const bool raw = name.size() == 3 && strncasecmp(name.data(), "raw", 3) == 0;
        const BuiltInCodePage *table = given.builtInOnly && !raw ? findBuiltIn(name, given.builtIn) : nullptr;
        // This match is exact, case included: "CP437" does not reuse a page loaded as "cp437" and
        // goes on to the lookups below.
        if (given.loaded != nullptr && given.loaded->name == name) {
            settings.codePage = *given.loaded;
        } else if (table != nullptr) {
            settings.codePage.name = std::string(name);
            std::copy(std::begin(table->points), std::end(table->points), settings.codePage.points);
        } else if (given.builtInOnly && !raw) {
            return refuse(Fault::unknown, Option::charset, std::string(name),
                          "unknown character set '" + std::string(name) + "'");
        } else if (!loadCodePage(name, settings.codePage, why, given.builtIn)) {
            // The fault is told from the message's first word, so rewording loadCodePage's
            // "unknown" would change it.
            bool known = why.starts_with("unknown");
            settings.codePage = CodePage{};
            return refuse(known ? Fault::unknown : Fault::notOneByte, Option::charset, std::string(name), why);
        }
        if (settings.codePage.raw && (settings.format == Format::html || settings.format == Format::json))
            return refuse(Fault::rawEncoded, Option::charset, std::string(name),
                          "raw bytes are no text: they serve the text and trace formats only");
        if (settings.codePage.raw && settings.format == Format::pdf)
            return refuse(Fault::rawEncoded, Option::charset, std::string(name),
                          "raw bytes are no text: a PDF needs to know what they stand for");
    }
    // Both numbers are checked at 64 bits before narrowing: page 4294967296 is refused here, where
    // a cast would make it 0, the whole letter.
    if (OptionError error = checkCount(Option::page, given.page))
        return error;
    if (OptionError error = checkCount(Option::pageLines, given.pageLines))
        return error;
    settings.page = uint32_t(given.page);
    settings.pageLines = uint32_t(given.pageLines);
    return {};
}

}  // namespace zavar::render
