// SPDX-License-Identifier: MIT
// Code pages come from iconv: every byte from 32 to 255 renders as the
// iconv command converts it, a byte it cannot convert or converts to a
// control character (DEL and C1 included) as U+FFFD, and names
// that are not one-byte character sets are refused by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sys/wait.h>

#include "options.h"
#include "render_run.h"

namespace {

using rendering::letter;
using rendering::Request;

// What `iconv -f CHARSET -t UTF-8` makes of one byte; nullopt when it
// refuses the byte.
std::optional<std::string> iconvCommand(const std::string &charset, unsigned char byte)
{
    char file[] = "/tmp/zavar-charset-XXXXXX";
    int fd = mkstemp(file);
    if (fd < 0 || write(fd, &byte, 1) != 1)
        throw std::runtime_error("scratch file");
    close(fd);
    const std::string command = "iconv -f '" + charset + "' -t UTF-8 " + file + " 2>/dev/null";
    FILE *pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[64];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    const int status = pclose(pipe);
    unlink(file);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return out;
}

// Whether UTF-8 `converted` is one control character: C0, DEL or C1.
bool isControl(const std::string &converted)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(converted[i]); };
    if (converted.size() == 1)
        return byte(0) < 0x20 || byte(0) == 0x7f;
    return converted.size() == 2 && byte(0) == 0xc2 && byte(1) >= 0x80 && byte(1) <= 0x9f;
}

class CodePages : public testing::TestWithParam<const char *> {};

TEST_P(CodePages, MatchTheIconvCommandForEveryPrintableByte)
{
    const std::string charset = GetParam();
    // Every byte on a line of its own, between two 'x' so that no '.'
    // starts a dot command and no space ends a line.
    std::string body;
    for (unsigned b = 32; b < 256; ++b)
        body += "x" + std::string(1, char(b)) + "x\n";
    Request request;
    request.charset = charset.c_str();
    const std::string text = rendering::render(letter(body), request).out;
    std::string expected;
    for (unsigned b = 32; b < 256; ++b) {
        const auto converted = iconvCommand(charset, static_cast<unsigned char>(b));
        expected += "x" + (converted && !isControl(*converted) ? *converted : std::string("\xef\xbf\xbd")) + "x\n";
    }
    EXPECT_EQ(text, expected);
}

INSTANTIATE_TEST_SUITE_P(Iconv, CodePages,
                         testing::Values("CP437", "cp850", "IBM852", "CP858", "cp865", "CP866", "cp1252",
                                         "ISO-8859-15", "KOI8-R", "latin1"));

TEST(CodePages, NamesAreCaseInsensitiveAndTakeAliases)
{
    Request request;
    for (const char *name : {"cp850", "CP850", "IBM850", "ibm850", "850"}) {
        request.charset = name;
        EXPECT_EQ(rendering::render(letter("\x82\n"), request).out, "\xc3\xa9\n") << name;
    }
}

TEST(CodePages, RawPassesBytesAsTheyAre)
{
    Request request;
    request.charset = "RAW";
    // DEL and C1 bytes too: raw output is the letter's own bytes.
    EXPECT_EQ(rendering::render(letter("\x7f\x82\x9b\xff\n"), request).out, "\x7f\x82\x9b\xff\n");
}

// A table built in for a name iconv lacks, by its name or alias in any
// case; a name iconv knows is iconv's, whatever a table says.
TEST(CodePages, BuiltInTablesServeNamesIconvLacks)
{
    static zavar::render::BuiltInCodePage tables[2] = {{"no-such-page", "NSP1", {}}, {"cp850", "IBM850", {}}};
    for (auto &table : tables)
        for (unsigned b = 0; b < 256; ++b)
            table.points[b] = U'A' + b % 26;
    zavar::render::CodePage page;
    std::string error;
    for (const char *name : {"no-such-page", "NO-SUCH-PAGE", "nsp1"}) {
        ASSERT_TRUE(zavar::render::loadCodePage(name, page, error, tables)) << name;
        EXPECT_EQ(page.name, name);
        EXPECT_TRUE(std::equal(std::begin(page.points), std::end(page.points), tables[0].points)) << name;
    }
    ASSERT_TRUE(zavar::render::loadCodePage("cp850", page, error, tables));
    EXPECT_EQ(page.points[0x82], U'\u00e9');
    EXPECT_FALSE(zavar::render::loadCodePage("no-such-pag", page, error, tables));
    EXPECT_EQ(error, "unknown character set 'no-such-pag'");
}

struct Refusal {
    const char *name;
    const char *message;
};

class Refusals : public testing::TestWithParam<Refusal> {};

TEST_P(Refusals, NameTheCharacterSet)
{
    zavar::render::CodePage page;
    std::string error;
    EXPECT_FALSE(zavar::render::loadCodePage(GetParam().name, page, error));
    EXPECT_EQ(error, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(CodePages, Refusals, testing::Values(
    Refusal{"no-such-code-page", "unknown character set 'no-such-code-page'"},
    Refusal{"UTF-8", "character set 'UTF-8' is not one byte per character"},
    Refusal{"utf-16", "character set 'utf-16' is not one byte per character"},
    Refusal{"UCS-4", "character set 'UCS-4' is not one byte per character"},
    Refusal{"SHIFT_JIS", "character set 'SHIFT_JIS' is not one byte per character"},
    Refusal{"IBM037", "character set 'IBM037' does not keep the space of byte 32"}),
    [](const testing::TestParamInfo<Refusal> &info) {
        std::string name;
        for (const char *c = info.param.name; *c != '\0'; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

TEST(CodePages, RawIsRefusedWhereOutputMustBeUtf8)
{
    zavar::render::Given given;
    given.charset = "raw";
    zavar::render::Settings settings;
    for (const char *format : {"json", "html"}) {
        given.format = format;
        EXPECT_EQ(zavar::render::settle(given, settings).fault, zavar::render::Fault::rawEncoded) << format;
    }
    for (const char *format : {"text", "trace"}) {
        given.format = format;
        EXPECT_FALSE(zavar::render::settle(given, settings)) << format;
        EXPECT_TRUE(settings.codePage.raw) << format;
    }
}

}  // namespace
