// SPDX-License-Identifier: MIT
// --trace: every output routine call, one per line, in the order the
// filter makes them, from the section call to the last end break.
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "fake_host.h"
#include "viewer_run.h"

namespace {

using viewer::letter;
using viewer::view;

std::string trace(const std::string &bytes)
{
    viewer::FixtureDir dir;
    viewer::Result r = view({"--trace", dir.write("t.ltr", bytes)});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    return r.out;
}

TEST(Trace, ShowsEveryCallWithItsLeadingArguments)
{
    EXPECT_EQ(trace(letter("Hi\r\n .FO x\r\nok")),
              "26 0\n6 1\n5 14\n11 0 720\n"
              "1 72\n1 105\n1 32\n13 1 0\n"
              "1 32\n2 46 7\n2 70 7\n2 79 7\n2 32 7\n2 120 7\n1 32\n13 1 0\n"
              "1 111\n1 107\n1 32\n13 2 0\n13 2 0\n");
}

TEST(Trace, HighBytesAreTracedAsTheirValues)
{
    EXPECT_EQ(trace(letter("\xe9\xff")), "26 0\n6 1\n5 14\n11 0 720\n1 233\n1 255\n1 32\n13 2 0\n13 2 0\n");
}

struct HeaderCase {
    std::string number;
    std::string scaled;  // the header number times 144, modulo 2^32
};

class HeaderNumber : public testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderNumber, IsScaledInTheThirdSettingCall)
{
    std::vector<std::string> calls = viewer::lines(trace(letter("", GetParam().number)));
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[3], "11 0 " + GetParam().scaled);
}

INSTANTIATE_TEST_SUITE_P(Numbers, HeaderNumber, testing::Values(
    HeaderCase{"", "0"}, HeaderCase{"0", "0"}, HeaderCase{"007", "1008"},
    HeaderCase{"12 ", "14976"}, HeaderCase{"4294967295", "4294967152"}));

// The viewer, loading the library at run time, sees what a host linked
// with it sees: the same calls in the same order.
std::string linkedHostTrace(const std::string &bytes)
{
    std::string expected = "26 0\n";
    for (const std::string &line : fake::readAll(bytes))
        expected += line + "\n";
    return expected;
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Lines of every kind, long enough to cross several reader blocks.
std::string mixedBody()
{
    std::string body;
    for (int i = 0; i < 400; ++i) {
        body += i % 7 == 0 ? ".GR" : i % 5 == 0 ? "  .FF" : "";
        body += std::string(size_t(i % 13), char('a' + i % 26)) + "\xb3 \t";
        body += i % 3 == 0 ? "\r\n" : "\n";
    }
    return body + ".";
}

TEST(Trace, MatchesAHostLinkedWithTheLibrary)
{
    for (const std::string &bytes : {readFile(ZAVAR_EXAMPLES_DIR "/welcome.ltr"),
                                     readFile(ZAVAR_EXAMPLES_DIR "/memo.ltr"), letter(mixedBody(), "77")}) {
        ASSERT_GT(bytes.size(), 100u);
        EXPECT_EQ(trace(bytes), linkedHostTrace(bytes));
    }
}

TEST(Trace, OfSeveralFilesFollowsTheOrderGiven)
{
    viewer::FixtureDir dir;
    std::string a = letter("a"), b = letter("bb\n", "1");
    viewer::Result r = view({"--trace", dir.write("a.ltr", a), dir.write("b.ltr", b)});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, linkedHostTrace(a) + linkedHostTrace(b));
}

}  // namespace
