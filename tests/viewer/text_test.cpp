// SPDX-License-Identifier: MIT
// The text the viewer writes for a letter: lines, trailing spaces, breaks
// at the end of the input, control bytes, and the three charsets.
#include <gtest/gtest.h>

#include "viewer_run.h"

namespace {

using namespace std::string_literals;
using viewer::letter;
using viewer::view;

// The text of `bytes` in a letter file, shown with `options` before it.
std::string textOf(const std::string &bytes, std::vector<std::string> options = {})
{
    viewer::FixtureDir dir;
    options.push_back(dir.write("case.ltr", bytes));
    viewer::Result r = view(options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    return r.out;
}

struct TextCase {
    const char *name;
    std::string body;
    std::string text;
};

class Text : public testing::TestWithParam<TextCase> {};

TEST_P(Text, IsWrittenLineByLine)
{
    EXPECT_EQ(textOf(letter(GetParam().body)), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Letters, Text, testing::Values(
    TextCase{"CrLfLinesAndADotLine", "Hi\r\n .FO x\r\nok", "Hi\n .FO x\nok\n"},
    TextCase{"BareLineFeeds", "one\ntwo\n", "one\ntwo\n"},
    TextCase{"EmptyBody", "", ""},
    TextCase{"OneEmptyLine", "\n", "\n"},
    TextCase{"EmptyLinesKept", "a\n\n\nb\n", "a\n\n\nb\n"},
    TextCase{"TrailingSpacesDropped", "a   \r\n  b  \r\nc \t \n", "a\n  b\nc\n"},
    TextCase{"InnerSpacesKept", "a  b   c\n", "a  b   c\n"},
    TextCase{"ControlBytesDropped", "t\tab\x0c\x01x\0y\n\x1a"s, "tabxy\n"},
    TextCase{"LastLineWithoutLineFeed", "a\nok", "a\nok\n"},
    // Three blank columns at the end of the input make a line break; two
    // make the end break, which ends no line that holds no text.
    TextCase{"ThreeSpacesAtTheEnd", "x\n   ", "x\n\n"},
    TextCase{"TwoSpacesAtTheEnd", "x\n  ", "x\n"},
    TextCase{"DotCommandAtTheEnd", "x\n.GR", "x\n.GR\n"},
    TextCase{"LowerCaseCommand", ".gr text\n", ".gr text\n"},
    TextCase{"LoneDotTakesTheNextLine", ".\nab\n", ".ab\n"},
    TextCase{"Byte127IsNoCharacter", "a\x7f" "b\n", "a\ufffd" "b\n"}),
    [](const testing::TestParamInfo<TextCase> &info) { return std::string(info.param.name); });

struct CharsetCase {
    const char *charset;
    std::string bytes;
    std::string text;
};

class Charset : public testing::TestWithParam<CharsetCase> {};

TEST_P(Charset, ConvertsTheHighBytes)
{
    std::vector<std::string> options;
    if (GetParam().charset[0] != '\0')
        options = {"--charset", GetParam().charset};
    EXPECT_EQ(textOf(letter("[" + GetParam().bytes + "]\n"), options), "[" + GetParam().text + "]\n");
}

INSTANTIATE_TEST_SUITE_P(Bytes, Charset, testing::Values(
    CharsetCase{"", "\x80\x9b\xb3\xe1\xff", "\u00c7\u00a2\u2502\u00df\u00a0"},
    CharsetCase{"cp437", "\x81\x9e\xc5\xea\xfe", "\u00fc\u20a7\u253c\u03a9\u25a0"},
    CharsetCase{"latin1", "\x80\x9b\xa3\xe9\xff", "\ufffd\ufffd\u00a3\u00e9\u00ff"},
    CharsetCase{"raw", "\x80\xa3\xe9\xff", "\x80\xa3\xe9\xff"}));

// Every byte from 128 to 255 in one letter, sixteen to a line.
std::string highBytes()
{
    std::string body;
    for (int b = 128; b < 256; ++b) {
        body += char(b);
        if (b % 16 == 15)
            body += '\n';
    }
    return body;
}

// UTF-8 `text` with each C1 control (U+0080 to U+009F) as U+FFFD, which
// the viewer writes for them.
std::string c1AsReplacement(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool c1 = text[i] == '\xc2' && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f;
        out += c1 ? "\ufffd" : text.substr(i, 1);
        i += c1;
    }
    return out;
}

class AgainstIconv : public testing::TestWithParam<std::pair<const char *, const char *>> {};

TEST_P(AgainstIconv, AllHighBytesMatch)
{
    auto [ours, theirs] = GetParam();
    viewer::Result expected = viewer::run({"iconv", "-f", theirs, "-t", "UTF-8"}, viewer::feeding(highBytes()));
    ASSERT_EQ(expected.status, 0) << expected.err;
    EXPECT_EQ(textOf(letter(highBytes()), {"--charset", ours}), c1AsReplacement(expected.out));
}

INSTANTIATE_TEST_SUITE_P(Charsets, AgainstIconv, testing::Values(
    std::pair{"cp437", "CP437"}, std::pair{"latin1", "ISO-8859-1"}),
    [](const testing::TestParamInfo<std::pair<const char *, const char *>> &info) {
        return std::string(info.param.first);
    });

}  // namespace
