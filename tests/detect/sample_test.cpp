// SPDX-License-Identifier: MIT
// The sample of a letter's text and the rendering after it: the same
// output as with the page named, from files that read short, cannot seek,
// or hold more than the sample reads; what the sample holds and where it
// stops.
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

#include "encode.h"
#include "fake_host.h"
#include "render_run.h"
#include "sample.h"

namespace {

using namespace zavar;

const render::EntryPoints &filter()
{
    static const render::EntryPoints entry = [] {
        render::EntryPoints e;
        if (!render::takeEntryPoints(VwGetRtns, e))
            throw std::runtime_error("incomplete entry table");
        return e;
    }();
    return entry;
}

const detect::Detector &detector()
{
    static const detect::Detector shared;
    return shared;
}

const std::string kPolish = encode("Zażółć gęślą jaźń, pchnąć w tę łódź jeża lub ośm skrzyń fig.\r\n", "CP852");

// A letter of about `bytes` bytes: lines of Polish, dot commands and box
// drawing, after `asciiLines` lines of plain text.
std::string polishLetter(size_t bytes, size_t asciiLines = 0)
{
    std::string body;
    for (size_t i = 0; i < asciiLines; ++i)
        body += "Plain words on a first page, line " + std::to_string(i) + ".\r\n";
    for (size_t i = 0; body.size() < bytes; ++i)
        body += i % 7 == 3 ? ".GR " + kPolish : i % 11 == 5 ? std::string("\xc9\xcd\xcd\xcd\xbb\r\n") : kPolish;
    return rendering::letter(body);
}

struct Rendered {
    std::string out;
    render::Status status;
    std::string charset;
};

// The letter rendered with detection, from a memory file shaped by `shape`.
Rendered renderAuto(const std::string &bytes, render::Options options,
                    const std::function<void(fake::MemoryFile &)> &shape = {})
{
    fake::MemoryFile file(bytes);
    if (shape)
        shape(file);
    Rendered r;
    render::StringSink sink(r.out);
    detect::Detection found;
    r.status = detect::renderDetected(filter(), file.host(), options, detector(), sink, &found);
    r.charset = found.charset;
    return r;
}

struct Case {
    const char *what;
    render::Format format;
    uint32_t page, pageLines;
    size_t bytes;
    uint32_t readLimit;
    bool seeks;
};

class AutoRendering : public testing::TestWithParam<Case> {};

// Whatever the format, page and file, the output is the named page's.
TEST_P(AutoRendering, EqualsTheNamedPage)
{
    const Case &c = GetParam();
    const std::string bytes = polishLetter(c.bytes);
    rendering::Request request;
    request.format = c.format;
    request.charset = "cp852";
    request.page = c.page;
    request.pageLines = c.pageLines;
    const rendering::Rendered named = rendering::render(bytes, request);
    render::CodePage fallback;
    std::string error;
    ASSERT_TRUE(render::loadCodePage("cp437", fallback, error));
    const render::Options options{c.format, &fallback, c.page, c.pageLines, request.title};
    const Rendered detected = renderAuto(bytes, options, [&](fake::MemoryFile &file) {
        file.readLimit = c.readLimit;
        if (!c.seeks)
            file.failFrom(fake::HostCall::Seek, 1);
    });
    EXPECT_EQ(detected.charset, "cp852");
    EXPECT_EQ(detected.status, named.status);
    EXPECT_EQ(detected.out, named.out) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Files, AutoRendering,
    testing::Values(Case{"text", render::Format::text, 0, 66, 5000, UINT32_MAX, true},
                    Case{"html", render::Format::html, 0, 66, 5000, UINT32_MAX, true},
                    Case{"json", render::Format::json, 0, 66, 5000, UINT32_MAX, true},
                    Case{"shortreads", render::Format::text, 0, 66, 20000, 7, true},
                    Case{"page3", render::Format::text, 3, 10, 20000, UINT32_MAX, true},
                    Case{"pipe", render::Format::text, 0, 66, 100000, 1000, false},
                    Case{"pipepage", render::Format::json, 2, 40, 100000, 1000, false},
                    Case{"pastsample", render::Format::text, 0, 66, 3 * detect::sampleInputLimit, 4096, true},
                    Case{"pastsamplepipe", render::Format::text, 0, 66, 3 * detect::sampleInputLimit, 4096, false}),
    [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.what); });

// The sample is the filter's text: no header, no control bytes, each line
// ended by a space; a line feed ends nothing in it.
TEST(Sample, HoldsTheTextBytesOnly)
{
    fake::MemoryFile file("Header\xb0;5,\xb1\xb2\r\nab\x01\tc\r\n.GR \x88x\r\n");
    detect::SampledLetter sampled(filter(), file.host());
    EXPECT_TRUE(sampled.isLetter());
    const std::string text(reinterpret_cast<const char *>(sampled.text().data()), sampled.text().size());
    EXPECT_EQ(text.substr(0, 11), "abc .GR \x88x ");
    EXPECT_EQ(text.find_first_of("\r\n\x01\t\xb0\xb1"), std::string::npos);
}

TEST(Sample, AnIncompleteHeaderIsNoLetter)
{
    fake::MemoryFile file("no header at all");
    detect::SampledLetter sampled(filter(), file.host());
    EXPECT_FALSE(sampled.isLetter());
    EXPECT_TRUE(sampled.text().empty());
}

// However long the letter, the sample stops at its bound: at sampleLimit
// bytes of text, and at sampleInputLimit bytes of input when the text is
// one endless line or nothing but control bytes.
TEST(Sample, IsBounded)
{
    struct Bound {
        std::string letter;
        size_t most;
    } bounds[] = {
        {polishLetter(4 * detect::sampleLimit), detect::sampleLimit},
        {rendering::letter(std::string(4 * detect::sampleInputLimit, 'x')), detect::sampleLimit},
        {rendering::letter(std::string(4 * detect::sampleInputLimit, '\x01') + kPolish), 2},
    };
    for (const Bound &b : bounds) {
        fake::MemoryFile file(b.letter);
        detect::SampledLetter sampled(filter(), file.host());
        EXPECT_LE(sampled.text().size(), b.most);
        EXPECT_LE(file.position, detect::sampleInputLimit + 2048);
    }
}

// A letter whose first pages are plain and whose later ones are not is
// read in the later ones' page when they lie within the sample.
TEST(Sample, PlainFirstPagesThenAccents)
{
    const std::string bytes = polishLetter(40000, 200);
    render::CodePage fallback;
    std::string error;
    ASSERT_TRUE(render::loadCodePage("cp437", fallback, error));
    const Rendered r = renderAuto(bytes, {render::Format::text, &fallback, 0, 66, {}});
    EXPECT_EQ(r.charset, "cp852");
    EXPECT_NE(r.out.find("Zażółć gęślą jaźń"), std::string::npos);
}

}  // namespace
