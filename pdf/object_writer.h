// SPDX-License-Identifier: MIT
// PDF objects written straight to a sink as they are made: each object's
// place is noted, and the cross-reference table follows them at the end.
// The places of the latest objects stay in memory; older ones go to an
// unnamed temporary file, so memory stays bounded however many there are.
#ifndef ZAVAR_PDF_OBJECT_WRITER_H
#define ZAVAR_PDF_OBJECT_WRITER_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct libdeflate_compressor;

#include "sink.h"

namespace zavar::pdf {

// Flate compression (the zlib format) of whole streams with libdeflate, one
// compressor reused for all.
class Deflater {
public:
    Deflater();
    ~Deflater();
    Deflater(const Deflater &) = delete;
    Deflater &operator=(const Deflater &) = delete;
    // `data` compressed into `packed` (replaced); false when out of memory.
    bool pack(std::string_view data, std::string &packed);

private:
    libdeflate_compressor *compressor_;
};

class ObjectWriter {
public:
    explicit ObjectWriter(render::Sink &out);
    ~ObjectWriter();
    ObjectWriter(const ObjectWriter &) = delete;
    ObjectWriter &operator=(const ObjectWriter &) = delete;

    // A new object number, for an object written now or later.
    uint32_t reserve();
    // Starts object `number` ("N 0 obj"); end() closes it.
    void begin(uint32_t number);
    void end();
    // An object that is a stream: `dictionary` holds its keys without
    // /Length and the brackets; `data` is compressed with Flate when asked.
    void stream(uint32_t number, std::string_view dictionary, std::string_view data, bool compress);

    void write(std::string_view bytes);
    void write(char c);
    void writeNumber(uint64_t value);
    // A length in points, to two decimals at most.
    void writePoints(double value);
    // The cross-reference table and the trailer; drains everything.
    void finish(uint32_t catalog, uint32_t info);
    bool failed() const { return out_.failed(); }

private:
    void flush();
    void place(uint32_t number, uint64_t offset);
    void spillOldest();


    render::Sink &out_;
    std::string buffer_;
    uint64_t offset_ = 0;  // bytes drained so far
    uint32_t crc_ = 0;     // of everything written: the document's identity
    // Each object's offset, in blocks so that growing moves nothing; a
    // block past the latest kKeptBlocks is in the spill file (null here).
    static constexpr size_t kBlock = 1 << 16;
    static constexpr size_t kKeptBlocks = 8;
    std::vector<std::unique_ptr<uint64_t[]>> offsets_;
    size_t oldestKept_ = 0;
    std::FILE *spill_ = nullptr;
    uint32_t count_ = 1;  // object 0 is the free list's head
    std::string packed_;
    Deflater deflater_;
};

// Appends `value` to `to`: a length in points, to two decimals at most.
void appendPoints(std::string &to, double value);
// Appends `value` in decimal.
void appendNumber(std::string &to, uint64_t value);
// `text` as a PDF text string: UTF-16BE with its byte order mark, in hex.
std::string textString(std::u32string_view text);

}  // namespace zavar::pdf

#endif
