// SPDX-License-Identifier: MIT
// The renderer's output does not depend on the size of the sink's buffer:
// characters that straddle a full buffer, lines longer than it, long runs
// of trailing spaces and lines that hold nothing come out the same.
#include <gtest/gtest.h>

#include "decode.h"
#include "fake_host.h"
#include "render_run.h"

namespace {

using rendering::letter;
using rendering::render;
using rendering::Request;
using zavar::render::Format;
using zavar::render::Sink;

// A reader of the output that has gone away.
struct RefusingSink : Sink {
    RefusingSink() : Sink(refuse, this, 256) {}
    static bool refuse(void *self, const char *, size_t)
    {
        ++static_cast<RefusingSink *>(self)->drains;
        return false;
    }
    int drains = 0;
};

constexpr Format kFormats[] = {Format::text, Format::html, Format::json, Format::trace};

std::string withCapacity(const std::string &bytes, Format format, size_t capacity)
{
    Request request;
    request.format = format;
    request.capacity = capacity;
    return render(bytes, request).out;
}

// Every buffer size from the smallest up through a few glyph widths, and
// some larger, against the default buffer.
void expectSameAtEveryCapacity(const std::string &bytes)
{
    for (Format format : kFormats) {
        const std::string expected = withCapacity(bytes, format, Sink::defaultCapacity);
        for (size_t capacity : {256, 257, 258, 259, 260, 263, 300, 511, 1000, 4096})
            ASSERT_EQ(withCapacity(bytes, format, capacity), expected)
                << "format " << int(format) << ", capacity " << capacity;
    }
}

std::string repeated(const std::string &piece, size_t times)
{
    std::string s;
    while (times-- > 0)
        s += piece;
    return s;
}

struct EdgeCase {
    const char *name;
    std::string body;
};

class Edges : public testing::TestWithParam<EdgeCase> {};

TEST_P(Edges, RenderAsWithALargeBuffer) { expectSameAtEveryCapacity(letter(GetParam().body)); }

INSTANTIATE_TEST_SUITE_P(Sink, Edges, testing::Values(
    // Three-byte characters at every offset against the buffer's end.
    EdgeCase{"WideCharactersAcrossTheEnd", repeated("a\xb0\xb1\xb2\xdb\r\n", 200)},
    EdgeCase{"LineLongerThanTheBuffer", repeated("word ", 400) + "\r\nnext\r\n"},
    EdgeCase{"LongLineOfEscapes", repeated("<&\"", 500) + "\n"},
    EdgeCase{"TrailingSpacesLongerThanTheBuffer", "text" + repeated(" ", 5000) + "\r\nafter\r\n"},
    EdgeCase{"SpacesThenTextLongerThanTheBuffer", repeated(" ", 3000) + "x" + repeated(" ", 3000) + "\n"},
    // Column counts past 32767 wrap: the last line ends with an end break
    // and, holding nothing, must leave no line behind in any format.
    EdgeCase{"OnlySpacesAtTheEndOfTheInput", "x\n" + repeated(" ", 40000)},
    EdgeCase{"DotCommandAfterLongLeadingSpaces", repeated(" ", 2000) + ".FO footer\n"},
    EdgeCase{"ManyShortLines", repeated("ab\n", 3000)},
    EdgeCase{"ManyEmptyLines", repeated("\r\n", 3000)}),
    [](const testing::TestParamInfo<EdgeCase> &info) { return std::string(info.param.name); });

TEST(Sink, GeneratedLettersRenderTheSameInASmallBuffer)
{
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        expectSameAtEveryCapacity(rendering::generatedLetter(seed, 3000));
    }
}

// A dot command whose line start is still in the buffer names its line.
TEST(Sink, DotLineClassSurvivesAFlushInsideTheLine)
{
    Request request;
    request.format = Format::html;
    request.capacity = 256;
    const auto lines = rendering::htmlLines(render(letter(repeated("x\n", 60) + "   .EG " + repeated("y", 90) + "\n"), request).out);
    ASSERT_EQ(lines.size(), 61u);
    EXPECT_EQ(lines[60].command, ".EG");
}

TEST(Sink, AFailedDrainEndsTheRenderingAtTheNextLine)
{
    zavar::render::EntryPoints filter;
    ASSERT_TRUE(zavar::render::takeEntryPoints(VwGetRtns, filter));
    zavar::render::CodePage page;
    std::string error;
    ASSERT_TRUE(zavar::render::loadCodePage("cp437", page, error));
    fake::MemoryFile file(letter(repeated("a line of text\n", 10000)));
    RefusingSink sink;
    zavar::render::Options options{Format::text, &page, 0, 66, "t"};
    EXPECT_EQ(zavar::render::renderLetter(filter, file.host(), options, sink), zavar::render::Status::outputFailed);
    EXPECT_EQ(sink.drains, 1);
    // The read stopped at the first break after the failure, long before
    // the end of the letter.
    EXPECT_LT(file.position, 8192u);
}

}  // namespace
