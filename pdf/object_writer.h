// SPDX-License-Identifier: MIT
// PDF objects written to a sink as they are made.  Objects are gathered in
// batches of about half a megabyte; a batch's streams are compressed on a
// worker thread where processors are spare (else on the caller's), and
// batches are written in the order made, so the bytes never depend on the
// threads.  Small objects may go into object streams; a cross-reference
// stream ends the file.  Each object's place is noted: the latest in
// memory, older ones in an unnamed temporary file, so memory stays
// bounded however many objects there are.
#ifndef ZAVAR_PDF_OBJECT_WRITER_H
#define ZAVAR_PDF_OBJECT_WRITER_H

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct libdeflate_compressor;

#include "sink.h"

namespace zavar::pdf {

// Flate compression (the zlib format) of whole streams with libdeflate, one
// compressor and one output buffer reused for all.
class Deflater {
public:
    Deflater();
    ~Deflater();
    Deflater(const Deflater &) = delete;
    Deflater &operator=(const Deflater &) = delete;
    // `data` compressed; empty when out of memory.  Valid until the next call.
    std::string_view pack(std::string_view data);

private:
    libdeflate_compressor *compressor_;
    std::unique_ptr<char[]> packed_;
    size_t room_ = 0;
};

// A run of objects as they will be written, but for the data of their
// compressed streams, which goes in at each stream's place once packed.
struct Batch {
    struct Stream {
        size_t at;    // where in `text` its length and data go
        size_t size;  // its bytes in `data`
    };
    std::string text;
    std::string data;  // the streams' bytes, one after another
    std::vector<Stream> streams;
    std::vector<std::pair<uint32_t, uint64_t>> places;  // objects begun: number, offset in `text`
    // Made by assemble: the bytes to write; `places` then are offsets in it.
    std::string out;
    bool ok = true, done = false;

    void clear();
    // Packs the streams and makes `out`; false when out of memory.
    bool assemble(Deflater &deflater);
};

// Batches assembled by worker threads, in the order given.  Nothing thrown
// crosses a thread: a batch that fails says so in `ok`.
class PackingPool {
public:
    // `threads` workers; fewer when the system gives fewer.
    explicit PackingPool(unsigned threads);
    // Stops the workers (a batch being assembled is finished) and joins them.
    ~PackingPool();
    PackingPool(const PackingPool &) = delete;
    PackingPool &operator=(const PackingPool &) = delete;
    unsigned threads() const { return unsigned(workers_.size()); }
    void submit(Batch &batch);
    void wait(const Batch &batch);

private:
    void work();

    std::mutex mutex_;
    std::condition_variable queued_, finished_;
    std::deque<Batch *> queue_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

// The worker threads a document's writer may use: the processors this
// process may run on, less one for the caller and one for each of the
// `otherJobs` already running beside it, at most two (more only wake and
// sleep more often).  0: everything on the caller's thread.
unsigned packingThreads(unsigned otherJobs = 0);

class ObjectWriter {
public:
    // With `threads` > 0, batches are assembled on that many worker threads
    // while the caller goes on; the bytes written are the same.
    explicit ObjectWriter(render::Sink &out, unsigned threads = packingThreads());
    ~ObjectWriter();
    ObjectWriter(const ObjectWriter &) = delete;
    ObjectWriter &operator=(const ObjectWriter &) = delete;

    // A new object number, for an object written now or later.
    uint32_t reserve();
    // Starts object `number` ("N 0 obj"); end() closes it.  A `compact`
    // object goes into an object stream: no stream, and nothing that
    // the document's trailer or encryption would need.
    void begin(uint32_t number, bool compact = false);
    void end();
    // An object that is a stream: `dictionary` holds its keys without
    // /Length and the brackets; `data` is compressed with Flate when asked.
    void stream(uint32_t number, std::string_view dictionary, std::string_view data, bool compress);

    void write(std::string_view bytes)
    {
        text().append(bytes);
        handOverLong();
    }
    void write(char c) { text() += c; }
    void writeNumber(uint64_t value);
    // References to `objects`, a space between each: "4 0 R 9 0 R".
    void writeReferences(std::span<const uint32_t> objects);
    // A length in points, to two decimals at most.
    void writePoints(double value);
    // The cross-reference stream and the trailer; drains everything.
    void finish(uint32_t catalog, uint32_t info);
    bool failed() const { return out_.failed(); }

private:
    std::string &text() { return compactOpen_ ? compactBodies_ : batch_->text; }
    // An object of megabytes (the page tree's kids, the parent tree) goes
    // out in pieces rather than being held whole.
    void handOverLong()
    {
        if (!compactOpen_ && batch_->text.size() >= kLongAt) [[unlikely]]
            submit();
    }
    static constexpr size_t kLongAt = 1 << 20;
    // Where object `number` is: `where` an offset in the file, or an object
    // stream's number and the index in it (kInStream set).
    void place(uint32_t number, uint64_t where);
    uint64_t &entry(uint32_t number);
    void spillOldest();
    void closeObjectStream();
    // A compressed stream of the bytes of `parts`, one after another.
    void packedStream(uint32_t number, std::string_view dictionary, std::initializer_list<std::string_view> parts);
    // Hands the current batch over and starts another; at most a few are
    // in flight, which bounds the memory.
    void submit();
    // Writes out the oldest batch in flight, waiting for it.
    void release();
    void drainAll();
    void drainBytes(std::string_view bytes);

    render::Sink &out_;
    uint64_t offset_ = 0;  // bytes drained so far
    uint32_t crc_ = 0;     // of everything written: the document's identity
    // Each object's place, in blocks so that growing moves nothing; a
    // block past the latest kKeptBlocks is in the spill file (null here).
    static constexpr size_t kBlock = 1 << 16;
    static constexpr size_t kKeptBlocks = 8;
    static constexpr uint64_t kInStream = uint64_t(1) << 63;
    std::vector<std::unique_ptr<uint64_t[]>> offsets_;
    size_t oldestKept_ = 0;
    std::FILE *spill_ = nullptr;
    uint32_t count_ = 1;  // object 0 is the free list's head

    // The object stream being filled: its number, its members' numbers and
    // offsets, their bodies.
    uint32_t objectStream_ = 0;
    uint32_t compactCount_ = 0;
    std::string compactIndex_, compactBodies_;
    bool compactOpen_ = false;

    Deflater deflater_;  // for batches assembled on the caller's thread
    std::unique_ptr<Batch> batch_;
    std::deque<std::unique_ptr<Batch>> inFlight_;
    std::vector<std::unique_ptr<Batch>> spare_;
    // Last, so that its workers are joined before the batches above go.
    std::unique_ptr<PackingPool> pool_;
};

// Appends `value` to `to`: a length in points, to two decimals at most.
void appendPoints(std::string &to, double value);
// Appends `value` in decimal.
void appendNumber(std::string &to, uint64_t value);
// `text` as a PDF text string: UTF-16BE with its byte order mark, in hex.
std::string textString(std::u32string_view text);

}  // namespace zavar::pdf

#endif
