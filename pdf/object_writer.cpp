// SPDX-License-Identifier: MIT
#include "object_writer.h"

#include <cmath>
#include <cstdio>
#include <new>
#include <unistd.h>

#include <libdeflate.h>

namespace zavar::pdf {
namespace {

constexpr size_t kFlushAt = 256 * 1024;
constexpr char kHex[] = "0123456789ABCDEF";

}  // namespace

// The fastest level: a sheet's text packs nearly as well with it, and
// compression is most of a PDF's writing time.
Deflater::Deflater() : compressor_(libdeflate_alloc_compressor(1)) {}

Deflater::~Deflater() { libdeflate_free_compressor(compressor_); }

bool Deflater::pack(std::string_view data, std::string &packed)
{
    if (compressor_ == nullptr)
        return false;
    packed.resize(libdeflate_zlib_compress_bound(compressor_, data.size()));
    const size_t size = libdeflate_zlib_compress(compressor_, data.data(), data.size(), packed.data(), packed.size());
    packed.resize(size);
    return size != 0;
}

void appendNumber(std::string &to, uint64_t value)
{
    char digits[20];
    char *p = digits + sizeof digits;
    do {
        *--p = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    to.append(p, size_t(digits + sizeof digits - p));
}

void appendPoints(std::string &to, double value)
{
    long long hundredths = std::llround(value * 100);
    if (hundredths < 0) {
        to += '-';
        hundredths = -hundredths;
    }
    appendNumber(to, uint64_t(hundredths / 100));
    if (int rest = int(hundredths % 100); rest != 0) {
        to += '.';
        to += char('0' + rest / 10);
        if (rest % 10 != 0)
            to += char('0' + rest % 10);
    }
}

std::string textString(std::u32string_view text)
{
    std::string hex = "<FEFF";
    auto unit = [&](uint32_t u) {
        for (int shift = 12; shift >= 0; shift -= 4)
            hex += kHex[(u >> shift) & 0xF];
    };
    for (char32_t c : text) {
        if (c >= 0x10000) {
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            unit(c);
        }
    }
    return hex + ">";
}

ObjectWriter::ObjectWriter(render::Sink &out) : out_(out)
{
    buffer_.reserve(kFlushAt + 4096);
    // A comment of bytes past 127 marks the file as binary to programs
    // that look.
    write("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
}

ObjectWriter::~ObjectWriter()
{
    if (spill_ != nullptr)
        std::fclose(spill_);
}

// Moves the oldest block kept in memory to the spill file.  Failing to
// make room there is running out of room.
void ObjectWriter::spillOldest()
{
    if (spill_ == nullptr && (spill_ = std::tmpfile()) == nullptr)
        throw std::bad_alloc();
    const size_t bytes = kBlock * sizeof(uint64_t);
    if (::pwrite(fileno(spill_), offsets_[oldestKept_].get(), bytes, off_t(oldestKept_ * bytes)) != ssize_t(bytes))
        throw std::bad_alloc();
    offsets_[oldestKept_++].reset();
}

void ObjectWriter::place(uint32_t number, uint64_t offset)
{
    if (uint64_t *block = offsets_[number / kBlock].get()) {
        block[number % kBlock] = offset;
        return;
    }
    // An object reserved long before it is written: rare, one entry.
    if (::pwrite(fileno(spill_), &offset, sizeof offset, off_t(number) * off_t(sizeof offset)) != ssize_t(sizeof offset))
        throw std::bad_alloc();
}

uint32_t ObjectWriter::reserve()
{
    const uint32_t number = count_++;
    if (number / kBlock >= offsets_.size()) {
        offsets_.push_back(std::make_unique<uint64_t[]>(kBlock));
        if (offsets_.size() - oldestKept_ > kKeptBlocks)
            spillOldest();
    }
    offsets_[number / kBlock][number % kBlock] = 0;
    return number;
}

void ObjectWriter::begin(uint32_t number)
{
    place(number, offset_ + buffer_.size());
    writeNumber(number);
    write(" 0 obj\n");
}

void ObjectWriter::end()
{
    write("\nendobj\n");
    if (buffer_.size() >= kFlushAt)
        flush();
}

void ObjectWriter::stream(uint32_t number, std::string_view dictionary, std::string_view data, bool compress)
{
    if (compress && !deflater_.pack(data, packed_))
        throw std::bad_alloc();
    const std::string_view body = compress ? std::string_view(packed_) : data;
    begin(number);
    write("<<");
    write(dictionary);
    if (compress)
        write("/Filter/FlateDecode");
    write("/Length ");
    writeNumber(body.size());
    write(">>\nstream\n");
    write(body);
    write("\nendstream");
    end();
}

void ObjectWriter::write(std::string_view bytes)
{
    if (bytes.size() >= kFlushAt) {
        flush();
        crc_ = libdeflate_crc32(crc_, bytes.data(), bytes.size());
        out_.drain(bytes.data(), bytes.size());
        offset_ += bytes.size();
        return;
    }
    buffer_.append(bytes);
}

void ObjectWriter::write(char c) { buffer_ += c; }

void ObjectWriter::writeNumber(uint64_t value) { appendNumber(buffer_, value); }

void ObjectWriter::writePoints(double value) { appendPoints(buffer_, value); }

void ObjectWriter::flush()
{
    crc_ = libdeflate_crc32(crc_, buffer_.data(), buffer_.size());
    out_.drain(buffer_.data(), buffer_.size());
    offset_ += buffer_.size();
    buffer_.clear();
}

void ObjectWriter::finish(uint32_t catalog, uint32_t info)
{
    const uint64_t table = offset_ + buffer_.size();
    write("xref\n0 ");
    writeNumber(count_);
    write("\n0000000000 65535 f\r\n");
    char entry[] = "0000000000 00000 n\r\n";
    std::unique_ptr<uint64_t[]> spilled;
    const uint64_t *block = nullptr;
    for (uint32_t n = 1; n < count_; ++n) {
        if (n == 1 || n % kBlock == 0) {
            block = offsets_[n / kBlock].get();
            if (block == nullptr) {
                if (!spilled)
                    spilled = std::make_unique<uint64_t[]>(kBlock);
                const size_t bytes = kBlock * sizeof(uint64_t);
                if (::pread(fileno(spill_), spilled.get(), bytes, off_t(n / kBlock * bytes)) != ssize_t(bytes))
                    throw std::bad_alloc();
                block = spilled.get();
            }
        }
        uint64_t place = block[n % kBlock];
        for (int i = 9; i >= 0; --i, place /= 10)
            entry[i] = char('0' + place % 10);
        write(std::string_view(entry, 20));
        if (buffer_.size() >= kFlushAt)
            flush();
    }
    // The identity is made of what came before: the same document gives
    // the same bytes.
    char id[33];
    std::snprintf(id, sizeof id, "%08X%08X%016llX", unsigned(crc_), unsigned(count_),
                  static_cast<unsigned long long>(table));
    write("trailer\n<</Size ");
    writeNumber(count_);
    write("/Root ");
    writeNumber(catalog);
    write(" 0 R/Info ");
    writeNumber(info);
    write(" 0 R/ID[<");
    write(id);
    write("><");
    write(id);
    write(">]>>\nstartxref\n");
    writeNumber(table);
    write("\n%%EOF\n");
    flush();
}

}  // namespace zavar::pdf
