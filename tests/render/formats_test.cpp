// SPDX-License-Identifier: MIT
// The four formats of one letter agree: the text of every HTML line and of
// every JSON object is the text format's line, and each names the same
// dot command; special characters are escaped as each format needs.
#include <gtest/gtest.h>

#include "decode.h"
#include "render_run.h"

namespace {

using namespace std::string_literals;
using rendering::letter;
using rendering::render;
using rendering::Request;
using zavar::render::Format;
using zavar::render::Status;

// A status other than done adds a failure but does not stop the test; the output is returned all
// the same, for the caller to compare.
std::string rendered(const std::string &bytes, Format format, const char *charset = "cp437")
{
    Request request;
    request.format = format;
    request.charset = charset;
    rendering::Rendered r = render(bytes, request);
    EXPECT_EQ(r.status, Status::done);
    return r.out;
}

TEST(Formats, HtmlAndJsonHoldTheTextOfGeneratedLetters)
{
    // The seeds are fixed, so a failure can be repeated from the seed in the trace. The second
    // argument grows with the seed, from 47 to 2140.
    for (unsigned seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::string bytes = rendering::generatedLetter(seed, 40 + seed * 7);
        const std::string text = rendered(bytes, Format::text);
        const auto html = rendering::htmlLines(rendered(bytes, Format::html));
        const auto json = rendering::jsonLines(rendered(bytes, Format::json));
        EXPECT_EQ(rendering::joined(html), text);
        EXPECT_EQ(rendering::joined(json), text);
        // The loop below indexes both lists with one counter, so the test must stop here when
        // their lengths differ.
        ASSERT_EQ(html.size(), json.size());
        for (size_t i = 0; i < json.size(); ++i) {
            EXPECT_EQ(json[i].number, i + 1);
            EXPECT_EQ(json[i].command, html[i].command) << "line " << i + 1;
            if (!json[i].command.empty()) {
                // Naming a command does not take it out of the text: the line still shows it.
                EXPECT_NE(json[i].text.find(json[i].command), std::string::npos);
            }
        }
    }
}

struct CommandCase {
    const char *name;
    std::string body;
    std::vector<std::string> commands;  // per line, "" for none
};

class Commands : public testing::TestWithParam<CommandCase> {};

// Compares the whole list of commands, so a lost or extra line fails as well as a wrong name.
TEST_P(Commands, AreNamedByBothFormats)
{
    const std::string bytes = letter(GetParam().body);
    for (Format format : {Format::html, Format::json}) {
        const std::string out = rendered(bytes, format);
        const auto lines = format == Format::html ? rendering::htmlLines(out) : rendering::jsonLines(out);
        std::vector<std::string> commands;
        for (const auto &l : lines)
            commands.push_back(l.command);
        EXPECT_EQ(commands, GetParam().commands) << out;
    }
}

// The first known command names the line, if only blanks or an unmatched command stand before it:
// ".XY.GR x" is .GR, but "a.GR" is plain. A last line without a line feed still counts.
INSTANTIATE_TEST_SUITE_P(Lines, Commands, testing::Values(
    CommandCase{"Plain", "Hi\r\nthere\r\n", {"", ""}},
    CommandCase{"EachCommand", ".GR a\n.EG b\n.FO c\n.FF\n", {".GR", ".EG", ".FO", ".FF"}},
    CommandCase{"AfterSpacesAndTab", "  \t.FO x\n", {".FO"}},
    CommandCase{"AfterAnUnmatchedCommand", ".XY.GR x\n", {".GR"}},
    CommandCase{"SecondCommandDoesNotRename", ".GR.FO\n", {".GR"}},
    CommandCase{"AfterTextIsPlain", "a.GR\n", {""}},
    CommandCase{"LowerCaseIsPlain", ".gr\n", {""}},
    CommandCase{"AtTheEndOfTheInput", "x\n.FF", {"", ".FF"}}),
    [](const testing::TestParamInfo<CommandCase> &info) { return std::string(info.param.name); });

// The body has neither header nor line end; the test adds both. The expected strings are the bytes
// as written, before any decoding.
struct EscapeCase {
    const char *name;
    std::string body;
    const char *charset;
    std::string html;  // the line element's content
    std::string json;  // the "text" value
};

class Escapes : public testing::TestWithParam<EscapeCase> {};

TEST_P(Escapes, AreWrittenAsEachFormatNeeds)
{
    const EscapeCase &c = GetParam();
    const std::string bytes = letter(c.body + "\n");
    const std::string html = rendered(bytes, Format::html, c.charset);
    EXPECT_NE(html.find("<span class=\"ln\">" + c.html + "</span>\n"), std::string::npos) << html;
    // The whole JSON output is compared, which also fixes the line number, the null command and
    // that there is just one line. The HTML line can only be searched for, as a document surrounds
    // it.
    EXPECT_EQ(rendered(bytes, Format::json, c.charset),
              "{\"line\": 1, \"text\": \"" + c.json + "\", \"command\": null}\n");
}

// The bytes ef bf bd are U+FFFD. In latin1, 0x9f is the last C1 control and becomes that mark,
// while 0xa0 is kept as c2 a0. Controls such as 0x01 and the tab leave nothing at all, so
// "a\x01\tb" gives "ab".
INSTANTIATE_TEST_SUITE_P(Characters, Escapes, testing::Values(
    EscapeCase{"Markup", "a<b>&c", "cp437", "a&lt;b&gt;&amp;c", "a<b>&c"},
    EscapeCase{"Quotes", "say \"hi\"", "cp437", "say &quot;hi&quot;", "say \\\"hi\\\""},
    EscapeCase{"Backslash", "C:\\DOS", "cp437", "C:\\DOS", "C:\\\\DOS"},
    // DEL and the C1 controls (CSI among them) are no characters of a
    // letter: they show as bytes that no character stands for.
    EscapeCase{"Delete", "a\x7f", "cp437", "a\xef\xbf\xbd", "a\xef\xbf\xbd"},
    EscapeCase{"C1Controls", "a\x80\x9b\x9f\xa0", "latin1", "a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xc2\xa0",
               "a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xc2\xa0"},
    EscapeCase{"ControlBytesNeverReachTheOutput", "a\x01\tb", "cp437", "ab", "ab"},
    EscapeCase{"CodePageCharacters", "\x82\xb0", "cp437", "\xc3\xa9\xe2\x96\x91", "\xc3\xa9\xe2\x96\x91"}),
    [](const testing::TestParamInfo<EscapeCase> &info) { return std::string(info.param.name); });

// The title holds all four characters that need an entity, the quote included.
TEST(Formats, HtmlIsAStandaloneDocumentTitledByTheFile)
{
    Request request;
    request.format = Format::html;
    request.title = "a<b>&\".ltr";
    const std::string html = render(letter("x\n"), request).out;
    EXPECT_NE(html.find("<title>a&lt;b&gt;&amp;&quot;.ltr</title>"), std::string::npos);
    EXPECT_NE(html.find("monospace"), std::string::npos);
    const std::string tail = "</pre>\n</body>\n</html>\n";
    // Comparing the very end shows that the document is closed and that nothing follows it.
    EXPECT_EQ(html.substr(html.size() - tail.size()), tail);
}

// Both strings are bytes, not characters, so a title can be broken UTF-8 while the expected text
// is whole.
struct TitleCase {
    const char *name;
    std::string title;     // the file name's bytes
    std::string expected;  // between <title> and </title>
};

class Titles : public testing::TestWithParam<TitleCase> {};

// A document that declares UTF-8 holds only UTF-8, whatever bytes the
// file's name has, and no control character.
TEST_P(Titles, AreUtf8TextWithoutControls)
{
    Request request;
    request.format = Format::html;
    // Passed as a C string, so a title would end at its first NUL; none of the cases holds one.
    request.title = GetParam().title.c_str();
    const std::string html = render(letter("x\n"), request).out;
    const size_t open = html.find("<title>") + 7;
    EXPECT_EQ(html.substr(open, html.find("</title>") - open), GetParam().expected);
}

// U+FFFD in UTF-8, the mark that stands for what cannot be shown.
const std::string fffd = "\xef\xbf\xbd";

// A sequence that is merely cut short gives one mark: e2 82 is one. Bytes that can form no
// character give one each: c0 af e0 80 af is five. A C1 control is a whole two-byte sequence, so
// c2 9b is one. The literal is split before "b" because b is a hex digit and would join the
// escape.
INSTANTIATE_TEST_SUITE_P(Names, Titles, testing::Values(
    TitleCase{"Utf8KeptAndEscaped", "r\xc3\xa9sum\xc3\xa9 <\xe2\x82\xac> \xf0\x9f\x98\x80.ltr",
              "r\xc3\xa9sum\xc3\xa9 &lt;\xe2\x82\xac&gt; \xf0\x9f\x98\x80.ltr"},
    TitleCase{"Latin1Bytes", "caf\xe9.ltr", "caf" + fffd + ".ltr"},
    TitleCase{"ControlsOfEveryKind", "a\x1b[31m\x7f\xc2\x9b\xc2\x85" "b", "a" + fffd + "[31m" + fffd + fffd + fffd + "b"},
    TitleCase{"TruncatedSequenceIsOne", "a\xe2\x82", "a" + fffd},
    TitleCase{"TruncatedBeforeAnother", "\xe2\x82\xc3\xa9", fffd + "\xc3\xa9"},
    TitleCase{"OverlongIsEachByte", "\xc0\xaf\xe0\x80\xaf", fffd + fffd + fffd + fffd + fffd},
    TitleCase{"SurrogateIsEachByte", "\xed\xa0\x80", fffd + fffd + fffd},
    TitleCase{"BeyondU10FFFF", "\xf4\x90\x80\x80\xf5", fffd + fffd + fffd + fffd + fffd},
    TitleCase{"LoneContinuation", "\x80x", fffd + "x"}),
    [](const testing::TestParamInfo<TitleCase> &info) { return std::string(info.param.name); });

// Page 2 at three lines a page begins at line (2 - 1) * 3 + 1 = 4. The JSON numbers must be 4 to
// 6, counted from the start of the letter and not of the page.
TEST(Formats, APageHoldsOnlyItsLinesNumberedInTheLetter)
{
    std::string body;
    for (int i = 1; i <= 10; ++i)
        body += "line " + std::to_string(i) + (i == 4 ? " .GR" : "") + "\r\n";
    Request request;
    request.page = 2;
    request.pageLines = 3;
    request.format = Format::text;
    EXPECT_EQ(render(letter(body), request).out, "line 4 .GR\nline 5\nline 6\n");
    request.format = Format::json;
    const auto json = rendering::jsonLines(render(letter(body), request).out);
    ASSERT_EQ(json.size(), 3u);
    EXPECT_EQ(json[0].number, 4u);
    EXPECT_EQ(json[2].number, 6u);
    request.format = Format::html;
    EXPECT_EQ(rendering::joined(rendering::htmlLines(render(letter(body), request).out)),
              "line 4 .GR\nline 5\nline 6\n");
    // Ten lines at three a page make four pages, so page 5 lies past the end. The HTML must still
    // be a complete document, since htmlLines adds a failure for anything less.
    request.page = 5;
    EXPECT_EQ(rendering::htmlLines(render(letter(body), request).out).size(), 0u);
}

TEST(Formats, TraceListsEveryCall)
{
    // One call a line, its number first and then its arguments; 97 is the code of the letter's
    // "a". Comparing the whole text fixes the order and count of the calls, so a change to either
    // has to be made here too.
    EXPECT_EQ(rendered(letter("a\n"), Format::trace),
              "26 0\n6 1\n5 14\n11 0 720\n1 97\n1 32\n13 1 0\n1 32\n13 2 0\n13 2 0\n");
}

// A LineSink receives the lines the JSON format shows, whatever their
// length against the buffer's, on the whole letter and on one page.
TEST(Formats, LineSinkReceivesTheJsonLines)
{
    // The first line is longer than 3000 bytes and ends in spaces. The second has a gap of 700
    // spaces after its command, ends in spaces too, and has no line end.
    const std::string longLine = letter(std::string(3000, 'x') + "   \r\n.FO" + std::string(700, ' ') + "end  ");
    for (unsigned seed = 0; seed < 40; ++seed) {
        // Seed 0 stands for the long letter; generated ones begin at seed 1.
        const std::string bytes = seed == 0 ? longLine : rendering::generatedLetter(seed, 4000);
        // Each letter goes through the smallest and the default buffer, whole (page 0) and as page
        // 2. The long letter has just two lines, so its page 2 must give no lines by either way.
        for (size_t capacity : {zavar::render::Sink::minimumCapacity, zavar::render::Sink::defaultCapacity})
            for (uint32_t page : {0u, 2u}) {
                Request request;
                request.capacity = capacity;
                request.page = page;
                request.pageLines = 5;
                request.format = Format::json;
                const auto expected = rendering::jsonLines(render(bytes, request).out);
                Status status;
                const auto got = rendering::receivedLines(bytes, request, status);
                EXPECT_EQ(status, Status::done);
                // Guards the loop below, which indexes both lists by the count of received lines.
                ASSERT_EQ(got.size(), expected.size()) << seed;
                for (size_t i = 0; i < got.size(); ++i) {
                    EXPECT_EQ(got[i].number, expected[i].number) << seed;
                    EXPECT_EQ(got[i].text, expected[i].text) << seed << " line " << got[i].number;
                    EXPECT_EQ(got[i].command, expected[i].command) << seed;
                }
            }
    }
}

// A letter read page by page traces what the whole letter traces: each
// later page leaves out the three setting calls that open every read, and
// no page past the last adds calls.  The cases end a page exactly at the
// end of the letter, with and without a line end, with a last line short
// enough for the end break and long enough for a line break.
struct PagedTraceCase {
    // Counts the last line too: the test writes lines - 1 numbered lines and then adds the last
    // one.
    int lines;
    const char *last;  // the last line, without its line end
    bool lineEnd;
};

class PagedTrace : public testing::TestWithParam<PagedTraceCase> {};

TEST_P(PagedTrace, PagesJoinToTheWholeTrace)
{
    const PagedTraceCase &c = GetParam();
    std::string body;
    for (int i = 1; i < c.lines; ++i)
        body += "line " + std::to_string(i) + "\r\n";
    body += std::string(c.last) + (c.lineEnd ? "\r\n" : "");
    const std::string bytes = letter(body);
    const std::string whole = rendered(bytes, Format::trace);
    // The final size puts the whole letter on one page. With 256, letters of 256 and 512 lines end
    // exactly at a page's end, and one of 257 leaves a single line for page 2.
    for (uint32_t pageLines : {1u, 2u, 3u, 256u, uint32_t(c.lines)}) {
        std::string joined;
        Request request;
        request.format = Format::trace;
        request.pageLines = pageLines;
        const uint32_t pages = zavar::render::pageCount(uint32_t(c.lines), pageLines);
        // Goes one page past the last, which must add nothing to the joined trace.
        for (request.page = 1; request.page <= pages + 1; ++request.page) {
            std::string page = render(bytes, request).out;
            // Drops the first three lines of each later page, the setting calls, which the whole
            // trace holds once only. An empty page has none to drop.
            for (int opening = 0; request.page > 1 && opening < 3 && !page.empty(); ++opening)
                page.erase(0, page.find('\n') + 1);
            joined += page;
        }
        EXPECT_EQ(joined, whole) << pageLines << " lines a page";
    }
}

// The line counts lie at multiples of 256 and one to either side, with two short letters besides.
// A letter of one line has no numbered lines, only the last.
INSTANTIATE_TEST_SUITE_P(Formats, PagedTrace, testing::Values(
    PagedTraceCase{256, "abc", false}, PagedTraceCase{256, "abc", true},
    PagedTraceCase{256, "ab", false}, PagedTraceCase{256, "a", true},
    PagedTraceCase{512, "abcdef", false}, PagedTraceCase{512, ".FO x", false},
    PagedTraceCase{255, "abc", false}, PagedTraceCase{257, "abc", false},
    PagedTraceCase{3, "abc", false}, PagedTraceCase{1, "abc", false}));

// The refusal must come before any output: even HTML and JSON leave nothing behind, not the start
// of a document.
TEST(Formats, AnIncompleteHeaderIsNoLetterInAnyFormat)
{
    for (Format format : {Format::text, Format::html, Format::json, Format::trace}) {
        Request request;
        request.format = format;
        rendering::Rendered r = render("no header here", request);
        EXPECT_EQ(r.status, Status::notLetter);
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
