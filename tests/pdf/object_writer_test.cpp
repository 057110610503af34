// SPDX-License-Identifier: MIT
// The PDF object writer with and without its worker threads: the same
// bytes whatever their number, streams that come back as they went in, and
// no hang or race when the output fails or the writer goes unfinished.
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <libdeflate.h>

#include "object_writer.h"

namespace zavar::pdf {
namespace {

// Streams of many sizes, one larger than a batch, text in object streams
// and objects reserved long before they are written.
void writeDocument(ObjectWriter &writer, size_t objects)
{
    const uint32_t catalog = writer.reserve(), info = writer.reserve();
    std::string data;
    for (size_t i = 0; i < objects; ++i) {
        if (i % 97 == 0) {
            data.assign(i % 3 == 0 ? 300 : (i * 7919) % 20000, char('a' + i % 26));
            for (size_t j = 0; j < data.size(); j += 13)
                data[j] = char(j * i);
            writer.stream(writer.reserve(), "/Kind/Test", data, i % 5 != 0);
        } else {
            writer.begin(writer.reserve(), i % 4 != 0);
            writer.write("<</N ");
            writer.writeNumber(i);
            writer.write(">>");
            writer.end();
        }
    }
    data.assign(1500000, 'x');
    writer.stream(writer.reserve(), {}, data, true);
    writer.begin(info);
    writer.write("<</Producer(test)>>");
    writer.end();
    writer.begin(catalog);
    writer.write("<</Type/Catalog>>");
    writer.end();
    writer.finish(catalog, info);
}

std::string written(unsigned threads, size_t objects)
{
    std::string out;
    render::StringSink sink(out);
    ObjectWriter writer(sink, threads);
    writeDocument(writer, objects);
    return out;
}

class PdfWriterThreads : public testing::TestWithParam<size_t> {};

TEST_P(PdfWriterThreads, GiveTheSameBytesAsTheCallersThreadAlone)
{
    const std::string alone = written(0, GetParam());
    ASSERT_EQ(alone.rfind("%PDF-1.7\n", 0), 0u);
    ASSERT_EQ(alone.substr(alone.size() - 7), "\n%%EOF\n");
    for (unsigned threads : {1u, 2u, 4u})
        EXPECT_TRUE(written(threads, GetParam()) == alone) << threads << " threads";
}

// Few objects, a batch's worth, and more places than are kept in memory
// (the spill file) over several cross-reference streams.
INSTANTIATE_TEST_SUITE_P(Shapes, PdfWriterThreads, testing::Values(size_t(3), size_t(20000), size_t(600000)));

TEST(PdfWriterStreams, ComeBackAsTheyWentIn)
{
    std::string out;
    render::StringSink sink(out);
    ObjectWriter writer(sink, 2);
    const std::string texts[] = {"", "short", std::string(2000000, 'z') + "end", std::string(70000, '\0')};
    for (const std::string &text : texts)
        writer.stream(writer.reserve(), "/Kind/Test", text, true);
    const uint32_t catalog = writer.reserve();
    writer.begin(catalog);
    writer.write("<<>>");
    writer.end();
    writer.finish(catalog, catalog);

    libdeflate_decompressor *inflater = libdeflate_alloc_decompressor();
    size_t at = 0;
    for (const std::string &text : texts) {
        at = out.find("/Kind/Test/Filter/FlateDecode/Length ", at);
        ASSERT_NE(at, std::string::npos);
        at += std::strlen("/Kind/Test/Filter/FlateDecode/Length ");
        const size_t length = std::stoul(out.substr(at, 20));
        at = out.find(">>\nstream\n", at) + std::strlen(">>\nstream\n");
        ASSERT_EQ(out.compare(at + length, 10, "\nendstream"), 0);
        std::string back(text.size() + 1, '\1');
        size_t size = 0;
        ASSERT_EQ(libdeflate_zlib_decompress(inflater, out.data() + at, length, back.data(), back.size(), &size),
                  LIBDEFLATE_SUCCESS);
        back.resize(size);
        EXPECT_TRUE(back == text) << text.size() << " bytes";
    }
    libdeflate_free_decompressor(inflater);
}

bool refuse(void *, const char *, size_t) { return false; }

TEST(PdfWriterThreadsFailing, OutputThatFailsEndsTheWritingWithoutAHang)
{
    render::Sink sink(refuse, nullptr);
    ObjectWriter writer(sink, 2);
    writeDocument(writer, 5000);
    EXPECT_TRUE(writer.failed());
}

TEST(PdfWriterThreadsFailing, AWriterLeftUnfinishedStopsItsWorkers)
{
    std::string out;
    render::StringSink sink(out);
    {
        ObjectWriter writer(sink, 2);
        std::string data(3000000, 'q');
        for (int i = 0; i < 8; ++i)
            writer.stream(writer.reserve(), {}, data, true);
    }
    // Only whole batches were written, in order, from the header on.
    EXPECT_EQ(out.rfind("%PDF-1.7\n", 0), 0u);
    EXPECT_EQ(out.find("startxref"), std::string::npos);
}

}  // namespace
}  // namespace zavar::pdf
