// SPDX-License-Identifier: MIT
// The one check of the rendering options that every host calls: each
// refusal names the option and the value, with the words hosts show.
#include <gtest/gtest.h>

#include "options.h"

namespace {

using zavar::render::Fault;
using zavar::render::Option;

// The page values have 64 bits so that a case can hold numbers too large for the 32-bit settings.
// Accepted cases leave option, value and why empty, because the test reads them only after a
// refusal.
struct OptionCase {
    const char *label;
    std::string format, charset;  // "-": none given
    uint64_t page, pageLines;
    Fault fault;
    Option option;
    std::string value, why;
};

// GoogleTest prints a failing parameter with this; without it the case would appear as raw bytes.
std::ostream &operator<<(std::ostream &out, const OptionCase &c) { return out << c.label; }

class Options : public testing::TestWithParam<OptionCase> {};

// The fault is compared for every case. The other three fields mean something only when settle
// refuses, so accepted cases return before them.
TEST_P(Options, SettleRefusesWithOptionAndValue)
{
    const OptionCase &c = GetParam();
    zavar::render::Given given;
    given.format = c.format;
    // "-" leaves the character set unset, which is not the same as giving an empty one: the first
    // takes the default, the second is refused as Fault::empty.
    if (c.charset != "-")
        given.charset = c.charset;
    given.page = c.page;
    given.pageLines = c.pageLines;
    zavar::render::Settings settings;
    zavar::render::OptionError error = zavar::render::settle(given, settings);
    EXPECT_EQ(error.fault, c.fault);
    if (c.fault == Fault::none)
        return;
    EXPECT_EQ(error.option, c.option);
    EXPECT_EQ(error.value, c.value);
    EXPECT_EQ(error.why, c.why);
}

// The length is given because a plain C string would stop at the NUL and leave just "cp437": five
// letters, the NUL and the x make 7.
const std::string nul("cp437\0x", 7);

// The limits are tried from both sides: 1 and 10000 lines a page pass, 0 and 10001 do not, and
// 1ull << 32 is the first page number that 32 bits cannot hold. "RAW" is refused just as "raw" is,
// so case does not matter, yet the value comes back as it was given. PDF refuses raw bytes in
// words of its own.
INSTANTIATE_TEST_SUITE_P(Cases, Options, testing::Values(
    OptionCase{"Defaults", "text", "-", 0, 66, Fault::none, {}, {}, {}},
    OptionCase{"TraceNeedsNoCharset", "trace", "-", 3, 1, Fault::none, {}, {}, {}},
    OptionCase{"RawText", "text", "raw", 0, 10000, Fault::none, {}, {}, {}},
    OptionCase{"UnknownFormat", "pdfx", "-", 0, 66, Fault::unknown, Option::format, "pdfx",
               "text, html, json, trace or pdf"},
    OptionCase{"EmptyFormat", "", "-", 0, 66, Fault::empty, Option::format, "", "empty"},
    OptionCase{"EmptyCharset", "text", "", 0, 66, Fault::empty, Option::charset, "", "empty"},
    OptionCase{"NulInFormat", std::string("text\0x", 6), "-", 0, 66, Fault::nul, Option::format,
               std::string("text\0x", 6), "a name holds no NUL character"},
    OptionCase{"NulInCharset", "text", nul, 0, 66, Fault::nul, Option::charset, nul,
               "a name holds no NUL character"},
    OptionCase{"UnknownCharset", "html", "no-such-set", 0, 66, Fault::unknown, Option::charset, "no-such-set",
               "unknown character set 'no-such-set'"},
    OptionCase{"MultiByteCharset", "text", "UTF-8", 0, 66, Fault::notOneByte, Option::charset, "UTF-8",
               "character set 'UTF-8' is not one byte per character"},
    OptionCase{"RawHtml", "html", "raw", 0, 66, Fault::rawEncoded, Option::charset, "raw",
               "raw bytes are no text: they serve the text and trace formats only"},
    OptionCase{"RawJson", "json", "RAW", 0, 66, Fault::rawEncoded, Option::charset, "RAW",
               "raw bytes are no text: they serve the text and trace formats only"},
    OptionCase{"AutoPdf", "pdf", "Auto", 0, 66, Fault::none, {}, {}, {}},
    OptionCase{"RawPdf", "pdf", "raw", 0, 66, Fault::rawEncoded, Option::charset, "raw",
               "raw bytes are no text: a PDF needs to know what they stand for"},
    OptionCase{"PagePast32Bits", "text", "-", 1ull << 32, 66, Fault::range, Option::page, "4294967296",
               "0 (the whole letter) or a page number"},
    OptionCase{"NoPageLines", "text", "-", 0, 0, Fault::range, Option::pageLines, "0", "1 to 10000"},
    OptionCase{"TooManyPageLines", "text", "-", 0, 10001, Fault::range, Option::pageLines, "10001", "1 to 10000"},
    OptionCase{"PageLinesPast64Bits", "text", "-", 0, UINT64_MAX, Fault::range, Option::pageLines,
               "18446744073709551615", "1 to 10000"}));

// What a host uses when no character set is given, and the page count of
// every letter, one without lines included.
TEST(OptionDefaults, CharsetAndPageCount)
{
    using zavar::render::Format;
    // The flag makes a difference for text: raw with it, cp437 without. HTML and JSON stay at
    // cp437 even with the flag set, as settle refuses raw bytes for both.
    EXPECT_EQ(zavar::render::charsetFor(Format::text, true), "raw");
    EXPECT_EQ(zavar::render::charsetFor(Format::trace, true), "raw");
    EXPECT_EQ(zavar::render::charsetFor(Format::html, true), "cp437");
    EXPECT_EQ(zavar::render::charsetFor(Format::json, true), "cp437");
    EXPECT_EQ(zavar::render::charsetFor(Format::text, false), "cp437");
    // Lines divided by page size, rounded up, but never below one page: 67 lines at 66 a page make
    // 2, and no lines still make 1. The last case guards the rounding: adding 9999 to UINT32_MAX
    // in 32 bits would wrap to 9998 and give 0 pages instead of 429497.
    const std::tuple<uint32_t, uint32_t, uint32_t> counts[] = {
        {0, 66, 1}, {1, 66, 1}, {66, 66, 1}, {67, 66, 2}, {10, 1, 10}, {UINT32_MAX, 1, UINT32_MAX},
        {UINT32_MAX, 10000, 429497}};
    for (const auto &[lines, pageLines, pages] : counts)
        EXPECT_EQ(zavar::render::pageCount(lines, pageLines), pages) << lines << " / " << pageLines;
}

}  // namespace
