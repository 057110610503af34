// SPDX-License-Identifier: MIT
// --page: one page of the text, found by stopping the filter at the break
// that ends each page and resuming from the place remembered there.
#include <gtest/gtest.h>

#include "viewer_run.h"

namespace {

using viewer::letter;
using viewer::view;

// Lines of many lengths (empty ones, dot-command lines, trailing blanks),
// over 2048 bytes so page ends fall on both sides of reader blocks.
std::string body()
{
    std::string text;
    for (int i = 0; i < 170; ++i) {
        if (i % 9 == 4)
            text += ".FO ";
        text += std::string(size_t(i * 7 % 23), char('A' + i % 26));
        text += i % 4 == 0 ? "   \r\n" : "\n";
    }
    return text + "last line without a line feed";
}

std::string page(const std::vector<std::string> &source, uint32_t n, uint32_t lines,
                 const viewer::RunOptions &options = {})
{
    std::vector<std::string> args{"--page", std::to_string(n), "--page-lines", std::to_string(lines)};
    args.insert(args.end(), source.begin(), source.end());
    viewer::Result r = view(args, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
}

class Pages : public testing::TestWithParam<uint32_t> {};

// Every page but the last holds exactly the lines asked for, the pages in
// order make up the whole text, and the page after the last is empty.
TEST_P(Pages, ConcatenateToTheText)
{
    uint32_t perPage = GetParam();
    viewer::FixtureDir dir;
    std::string path = dir.write("long.ltr", letter(body()));
    viewer::Result whole = view({path});
    ASSERT_EQ(whole.status, 0);
    size_t total = viewer::lines(whole.out).size();
    size_t pageCount = (total + perPage - 1) / perPage;

    std::string joined;
    for (uint32_t n = 1; n <= pageCount; ++n) {
        std::string text = page({path}, n, perPage);
        size_t expected = n < pageCount ? perPage : total - (pageCount - 1) * perPage;
        EXPECT_EQ(viewer::lines(text).size(), expected) << "page " << n;
        joined += text;
    }
    EXPECT_EQ(joined, whole.out);
    EXPECT_EQ(page({path}, uint32_t(pageCount + 1), perPage), "");
}

INSTANTIATE_TEST_SUITE_P(LinesPerPage, Pages, testing::Values(1u, 2u, 3u, 7u, 66u, 170u, 171u, 1000u));

TEST(Page, FromStandardInputEqualsPageFromFile)
{
    viewer::FixtureDir dir;
    std::string bytes = letter(body());
    std::string path = dir.write("long.ltr", bytes);
    for (uint32_t n : {1u, 4u, 9u})
        EXPECT_EQ(page({"-"}, n, 19, viewer::feeding(bytes)), page({path}, n, 19)) << "page " << n;
}

// The first page ends with the last byte of the reader's first block, so
// resuming there drops the block and the seek on the pipe fails.
TEST(Page, ResumesOnStandardInputWhereABlockEnds)
{
    std::string header = letter("");
    std::string bytes = letter(std::string(2047 - header.size(), 'a') + "\nnext\n");
    ASSERT_EQ(bytes[2047], '\n');
    EXPECT_EQ(page({"-"}, 2, 1, viewer::feeding(bytes)), "next\n");
}

TEST(Page, TraceShowsTheCallsOfThatPageOnly)
{
    viewer::FixtureDir dir;
    std::string path = dir.write("two.ltr", letter("ab\ncd\n"));
    EXPECT_EQ(page({"--trace", path}, 1, 1), "26 0\n6 1\n5 14\n11 0 720\n1 97\n1 98\n1 32\n13 1 0\n");
    EXPECT_EQ(page({"--trace", path}, 2, 1), "6 1\n5 14\n11 0 720\n1 99\n1 100\n1 32\n13 1 0\n");
}

TEST(Page, AppliesToEachFile)
{
    viewer::FixtureDir dir;
    std::string a = dir.write("a.ltr", letter("a1\na2\na3\n"));
    std::string b = dir.write("b.ltr", letter("b1\nb2\n"));
    EXPECT_EQ(page({a, b}, 2, 1), "a2\nb2\n");
}

}  // namespace
