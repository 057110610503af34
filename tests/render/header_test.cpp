// SPDX-License-Identifier: MIT
// The host's own reading of a letter's header, held against the filter's:
// whether it is a letter, the number the filter keeps and where its first
// read begins, for headers of every shape and hosts that read short,
// fail, or stand elsewhere.
#include <gtest/gtest.h>

#include <random>

#include "fake_host.h"
#include "header.h"
#include "pclproc.h"

namespace {

using zavar::render::Header;
using zavar::render::Status;

// What the filter makes of `bytes`: complete or not, its number, its body.
struct FilterView {
    bool letter;
    uint32_t number;
    uint32_t bodyOffset;
};

FilterView filterView(const std::string &bytes)
{
    fake::Stream stream(bytes);
    return {stream.openResult == 0, stream.proc->headerNumber, stream.tell()};
}

// Reads `bytes` through a memory host handing out at most `readLimit`
// bytes a read; checks it against the filter and gives the record.
Header readAndCompare(const std::string &bytes, uint32_t readLimit = UINT32_MAX)
{
    fake::MemoryFile file(bytes);
    file.readLimit = readLimit;
    Header header;
    const Status status = zavar::render::readHeader(file.host(), header);
    const FilterView filter = filterView(bytes);
    EXPECT_EQ(status == Status::done, filter.letter);
    EXPECT_EQ(header.number, filter.number);
    if (filter.letter) {
        EXPECT_EQ(header.bodyOffset, filter.bodyOffset);
        EXPECT_EQ(file.position, header.bodyOffset) << "the host stands at the body";
    }
    return header;
}

struct HeaderCase {
    const char *label;
    std::string bytes;
    bool letter;
    std::string title;
    uint32_t number;
    std::string body;  // what follows the header
};

std::ostream &operator<<(std::ostream &out, const HeaderCase &c) { return out << c.label; }

class Headers : public testing::TestWithParam<HeaderCase> {};

TEST_P(Headers, AsTheFilterReadsThem)
{
    const HeaderCase &c = GetParam();
    for (uint32_t readLimit : {UINT32_MAX, 1u, 7u}) {
        SCOPED_TRACE(readLimit);
        const Header header = readAndCompare(c.bytes, readLimit);
        EXPECT_EQ(header.number, c.number);
        if (!c.letter)
            continue;
        EXPECT_EQ(header.title, c.title);
        EXPECT_EQ(c.bytes.substr(header.bodyOffset), c.body);
    }
}

const std::string longTitle = std::string(5000, 'T') + "\n" + std::string(3000, 'u');

INSTANTIATE_TEST_SUITE_P(Cases, Headers, testing::Values(
    HeaderCase{"Plain", "Letter;5,rest\nbody\n", true, "Letter", 5, "body\n"},
    HeaderCase{"CrLf", "X;5,Y\r\nbody\r\n", true, "X", 5, "body\r\n"},
    HeaderCase{"EmptyNumber", ";,\n", true, "", 0, ""},
    HeaderCase{"LeadingZeros", "t;007,\nb", true, "t", 7, "b"},
    HeaderCase{"SpaceAfterDigits", "t;12 ,\n", true, "t", 104, ""},
    HeaderCase{"SpaceBetweenDigits", "t;1 2,\n", true, "t", uint32_t(-58), ""},
    HeaderCase{"TitleOverLines", "first line\r\nsecond;3,x\nb", true, "first line\r\nsecond", 3, "b"},
    HeaderCase{"FirstSemicolonCounts", "a;1;2,\n", true, "a", (1 * 10 + (';' - '0')) * 10 + 2, ""},
    HeaderCase{"LineFeedInNumber", "t;1\n2,x\nbody", true, "t", (10u - 38) * 10 + 2, "body"},
    HeaderCase{"Wraps", "t;4294967296,\n", true, "t", 0, ""},
    HeaderCase{"Largest", "t;4294967295,\n", true, "t", UINT32_MAX, ""},
    HeaderCase{"HighBytesInTitle", "Br\x82" "ef;9,\n", true, "Br\x82" "ef", 9, ""},
    HeaderCase{"NulInTitle", std::string("a\0b;2,\nz", 8), true, std::string("a\0b", 3), 2, "z"},
    HeaderCase{"TitleOverBlocks", longTitle + ";42,tail\nbody", true, longTitle, 42, "body"},
    HeaderCase{"Empty", "", false, "", 0, ""},
    HeaderCase{"NoSemicolon", "plain text, no header\n", false, "", 0, ""},
    HeaderCase{"NoComma", "t;123", false, "", 123, ""},
    HeaderCase{"NoLineFeed", "t;5,rest", false, "", 5, ""}));

// Random headers over the bytes that matter, against the filter.
TEST(HeaderProperty, AgreesWithTheFilter)
{
    std::mt19937 rng(28);
    const std::string alphabet = ";,\n\r0123456789 -A\xff";
    for (int round = 0; round < 3000; ++round) {
        std::string bytes;
        const int length = int(rng() % 40);
        for (int i = 0; i < length; ++i)
            bytes += alphabet[rng() % alphabet.size()];
        SCOPED_TRACE(testing::PrintToString(bytes));
        readAndCompare(bytes, 1 + rng() % 5);
    }
}

// A read that fails ends the input for the filter, and so here: a header
// cut by it is incomplete, one finished before it is whole.
TEST(HeaderHost, FailedReadEndsTheInput)
{
    const std::string letter = std::string(3000, 'x') + ";77,\nbody";
    for (int nth : {1, 2}) {
        fake::MemoryFile file(letter);
        file.failNth(fake::HostCall::Read, nth);
        Header header;
        EXPECT_EQ(zavar::render::readHeader(file.host(), header), Status::notLetter) << nth;
    }
    fake::MemoryFile file(letter);
    file.failFrom(fake::HostCall::Read, 3);
    Header header;
    ASSERT_EQ(zavar::render::readHeader(file.host(), header), Status::done);
    EXPECT_EQ(header.number, 77u);
}

// A host standing past the start is moved back to it, as the filter's
// reader starts at position 0; reads stop with the block holding the end.
TEST(HeaderHost, ReadsFromTheStartAndNoFurther)
{
    const std::string letter = "T;1,\n" + std::string(10 * VW_BLOCK_SIZE, 'b');
    fake::MemoryFile file(letter);
    file.position = 100;
    Header header;
    ASSERT_EQ(zavar::render::readHeader(file.host(), header), Status::done);
    EXPECT_EQ(header.title, "T");
    EXPECT_EQ(header.bodyOffset, 5u);
    EXPECT_EQ(file.position, 5u);
    int reads = 0;
    for (const fake::HostCall &call : file.calls)
        reads += call.kind == fake::HostCall::Read;
    EXPECT_EQ(reads, 1);
}

// Titles decoded as the renderer decodes text: through the code page,
// controls as U+FFFD; raw keeps the bytes.
TEST(HeaderTitle, DecodedAsText)
{
    struct Case {
        const char *charset;
        std::string bytes, text;
    } cases[] = {
        {"cp437", "Caf\x82", "Caf\xc3\xa9"},
        {"cp850", "Gr\x81\xe1" "e \xd5", "Gr\xc3\xbc\xc3\x9f" "e \xc4\xb1"},
        {"latin1", "Caf\xe9", "Caf\xc3\xa9"},
        {"cp437", "a\r\nb\x7f", "a\xef\xbf\xbd\xef\xbf\xbd" "b\xef\xbf\xbd"},
        {"raw", "Caf\x82\n", "Caf\x82\n"},
    };
    for (const Case &c : cases) {
        zavar::render::CodePage page;
        std::string error;
        if (std::string(c.charset) == "raw") {
            page.raw = true;
        } else {
            ASSERT_TRUE(zavar::render::loadCodePage(c.charset, page, error)) << error;
        }
        EXPECT_EQ(zavar::render::decodeText(page, c.bytes), c.text) << c.charset;
    }
}

}  // namespace
