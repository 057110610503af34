// SPDX-License-Identifier: MIT
#include "object_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <sched.h>
#include <system_error>
#include <unistd.h>

#include <libdeflate.h>

namespace zavar::pdf {
namespace {

// Objects are handed over in batches of about this many bytes: large
// enough that threads meet rarely, small enough that a few in flight stay
// within a few megabytes.
constexpr size_t kBatchAt = 512 * 1024;
// Two workers keep up with the caller laying out sheets.
constexpr unsigned kMostThreads = 2;
// An object stream's members are numbered by one byte in the
// cross-reference stream.
constexpr uint32_t kObjectsPerStream = 256;
constexpr char kHex[] = "0123456789ABCDEF";

}  // namespace

// The fastest level: a sheet's text packs nearly as well with it, and
// compression is most of a PDF's writing time.
Deflater::Deflater() : compressor_(libdeflate_alloc_compressor(1)) {}

Deflater::~Deflater() { libdeflate_free_compressor(compressor_); }

// An empty result can only mean failure: even empty input packs to a zlib header and checksum, and
// the bound leaves room enough for the compressor to finish.
std::string_view Deflater::pack(std::string_view data)
{
    if (compressor_ == nullptr)
        return {};
    // The output's room grows and stays: nothing is cleared or moved for
    // each stream.
    const size_t bound = libdeflate_zlib_compress_bound(compressor_, data.size());
    if (bound > room_) {
        packed_.reset(new (std::nothrow) char[bound]);
        // Room falls to 0 with the lost buffer, so the next call tries to allocate again instead
        // of packing into null.
        room_ = packed_ ? bound : 0;
        if (!packed_)
            return {};
    }
    return {packed_.get(), libdeflate_zlib_compress(compressor_, data.data(), data.size(), packed_.get(), room_)};
}

// Digits are filled in from the right. Twenty places hold the largest value, 18446744073709551615,
// and the loop runs once even for 0, giving "0".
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

// Works on a whole number of hundredths, so no exponent, which PDF numbers may not have, can
// appear. 12.5 becomes 1250 and gives "12.5"; -0.05 becomes -5 and gives "-0.05"; -0.001 rounds to
// 0 before the sign is tested and gives "0".
void appendPoints(std::string &to, double value)
{
    long long hundredths = std::llround(value * 100);
    if (hundredths < 0) {
        to += '-';
        hundredths = -hundredths;
    }
    appendNumber(to, uint64_t(hundredths / 100));
    // The tenths digit is written even when it is 0, or 5 hundredths would read as 5 tenths; a
    // zero in the last place is dropped, so 50 gives ".5".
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
            // Past U+FFFF a character takes a surrogate pair. For U+1F600 the remainder is 0xF600:
            // its upper bits, 0x3D, give D83D and its lower ten, 0x200, give DE00.
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            unit(c);
        }
    }
    return hex + ">";
}

void Batch::clear()
{
    text.clear();
    data.clear();
    streams.clear();
    places.clear();
    out.clear();
    ok = true;
    done = false;
}

// Copies `text` up to each stream's place, which follows "/Length ", puts in the length, the
// stream keyword and the packed bytes, then goes on from there. Streams and places must be in
// rising order of offset. It changes `places` itself, so it may run only once for each filling of
// the batch.
bool Batch::assemble(Deflater &deflater)
{
    out.clear();
    out.reserve(text.size() + data.size() / 2);
    // Each object begun after a stream's place moves on by what went in
    // there.
    uint64_t shift = 0;
    size_t from = 0, dataAt = 0, placed = 0;
    auto moveUpTo = [&](size_t at) {
        for (; placed < places.size() && places[placed].second < at; ++placed)
            places[placed].second += shift;
    };
    for (const Stream &stream : streams) {
        moveUpTo(stream.at);
        const std::string_view packed = deflater.pack({data.data() + dataAt, stream.size});
        if (packed.empty())
            return false;
        dataAt += stream.size;
        out.append(text, from, stream.at - from);
        appendNumber(out, packed.size());
        out += ">>\nstream\n";
        out += packed;
        // What has gone in so far, over all streams up to here. With a first stream at 100 that
        // packs to 40 bytes, the length takes 2, the keyword part 10 and the data 40, so the shift
        // is 52 and an object begun at 120 in `text` is at 172 in `out`.
        shift = out.size() - stream.at;
        from = stream.at;
    }
    moveUpTo(size_t(-1));
    out.append(text, from);
    return true;
}

PackingPool::PackingPool(unsigned threads)
{
    // Room is made before a thread starts, so growing the vector cannot throw while threads are
    // running: destroying a thread that is not joined ends the process.
    workers_.reserve(threads);
    try {
        while (workers_.size() < threads)
            workers_.emplace_back(&PackingPool::work, this);
    } catch (const std::system_error &) {
        // The system gives no more threads: those started do the work.
    }
}

PackingPool::~PackingPool()
{
    {
        std::lock_guard lock(mutex_);
        // Set under the lock, so a worker about to sleep cannot miss it. Workers look at this
        // before the queue, so batches not yet begun are left unassembled.
        stopping_ = true;
    }
    queued_.notify_all();
    for (std::thread &worker : workers_)
        worker.join();
}

// The queue holds a bare pointer: the caller must keep the batch alive and leave it alone until
// wait() returns for it.
void PackingPool::submit(Batch &batch)
{
    {
        std::lock_guard lock(mutex_);
        batch.done = false;
        queue_.push_back(&batch);
    }
    queued_.notify_one();
}

void PackingPool::wait(const Batch &batch)
{
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return batch.done; });
}

// Batches are taken in order but may finish out of order; the writer restores the order by waiting
// for its oldest one. Each worker has its own Deflater, since the output buffer cannot be shared.
void PackingPool::work()
{
    Deflater deflater;
    std::unique_lock lock(mutex_);
    for (;;) {
        queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_)
            return;
        Batch &batch = *queue_.front();
        queue_.pop_front();
        // Packing runs unlocked, so that the caller can queue more and other workers can take
        // batches meanwhile.
        lock.unlock();
        bool ok;
        // An exception leaving a thread's function would end the process, so it is turned into a
        // flag that release() throws from on the caller's thread.
        try {
            ok = batch.assemble(deflater);
        } catch (const std::bad_alloc &) {
            ok = false;
        }
        lock.lock();
        batch.ok = ok;
        batch.done = true;
        finished_.notify_all();
    }
}

unsigned packingThreads(unsigned otherJobs)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    const unsigned processors = sched_getaffinity(0, sizeof set, &set) == 0 ? unsigned(CPU_COUNT(&set)) : 1;
    const unsigned busy = 1 + otherJobs;
    // The test comes first because the unsigned difference would wrap. With 4 processors, no other
    // jobs give min(3, 2) = 2 workers, two give 1 and three give 0.
    return processors <= busy ? 0 : std::min(processors - busy, kMostThreads);
}

ObjectWriter::ObjectWriter(render::Sink &out, unsigned threads) : out_(out), batch_(std::make_unique<Batch>())
{
    if (threads > 0) {
        pool_ = std::make_unique<PackingPool>(threads);
        // Without this, submitted batches would wait for workers that do not exist; with no pool,
        // submit() assembles them itself.
        if (pool_->threads() == 0)
            pool_.reset();
    }
    // A comment of bytes past 127 marks the file as binary to programs
    // that look.
    write("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
}

// Nothing is drained here: what finish() has not written out is dropped.
ObjectWriter::~ObjectWriter()
{
    // The workers stop before the batches they may hold go.
    pool_.reset();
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
    // A block goes to its index times its size, so entry n of the table is at byte 8n of the file.
    // place() and finish() count on this.
    if (::pwrite(fileno(spill_), offsets_[oldestKept_].get(), bytes, off_t(oldestKept_ * bytes)) != ssize_t(bytes))
        throw std::bad_alloc();
    offsets_[oldestKept_++].reset();
}

// Object 70000 is entry 4464 of block 1. If that block has been spilled, its pointer is null and
// the entry goes to byte 560000 of the file.
void ObjectWriter::place(uint32_t number, uint64_t where)
{
    if (uint64_t *block = offsets_[number / kBlock].get()) {
        block[number % kBlock] = where;
        return;
    }
    // An object reserved long before it is written: rare, one entry.
    if (::pwrite(fileno(spill_), &where, sizeof where, off_t(number) * off_t(sizeof where)) != ssize_t(sizeof where))
        throw std::bad_alloc();
}

// Numbers are consecutive, so at most one block is added at a time. Only the oldest is spilled, so
// the block of the new number is in memory when its entry is cleared.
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

// Objects may not nest: one flag decides whether text goes to the object stream's bodies or to the
// batch, and end() relies on it too.
void ObjectWriter::begin(uint32_t number, bool compact)
{
    if (compact) {
        if (objectStream_ == 0)
            objectStream_ = reserve();
        // The place packs three things: the flag in the top bit, the stream's number from bit 16
        // and the index below. The third member of stream 12 is 0x80000000000C0002.
        place(number, kInStream | uint64_t(objectStream_) << 16 | compactCount_);
        if (compactCount_++ != 0)
            compactIndex_ += ' ';
        appendNumber(compactIndex_, number);
        compactIndex_ += ' ';
        appendNumber(compactIndex_, compactBodies_.size());
        compactOpen_ = true;
        return;
    }
    // Noted before the first byte is written, because a write may hand the batch over. The offset
    // is within this batch; release() turns it into one in the file.
    batch_->places.emplace_back(number, batch_->text.size());
    writeNumber(number);
    write(" 0 obj\n");
}

void ObjectWriter::end()
{
    if (compactOpen_) {
        compactBodies_ += '\n';
        compactOpen_ = false;
        if (compactCount_ == kObjectsPerStream)
            closeObjectStream();
        return;
    }
    write("\nendobj\n");
    if (batch_->text.size() + batch_->data.size() >= kBatchAt)
        submit();
}

void ObjectWriter::closeObjectStream()
{
    if (compactCount_ == 0)
        return;
    // The index is pairs of number and offset, the offsets counted from the first body. "7 0 9 31"
    // and this newline make /N 2 and /First 9.
    compactIndex_ += '\n';
    std::string dictionary = "/Type/ObjStm/N ";
    appendNumber(dictionary, compactCount_);
    dictionary += "/First ";
    appendNumber(dictionary, compactIndex_.size());
    const uint32_t number = objectStream_;
    objectStream_ = compactCount_ = 0;
    // The two strings are passed as views and copied into the batch, so they are cleared only
    // afterwards.
    packedStream(number, dictionary, {compactIndex_, compactBodies_});
    compactIndex_.clear();
    compactBodies_.clear();
}

void ObjectWriter::packedStream(uint32_t number, std::string_view dictionary,
                                std::initializer_list<std::string_view> parts)
{
    begin(number);
    write("<<");
    write(dictionary);
    write("/Filter/FlateDecode/Length ");
    size_t size = 0;
    for (std::string_view part : parts) {
        batch_->data += part;
        size += part.size();
    }
    // No write comes between adding the data and this line, since a write could start a new batch
    // and part the bytes from their entry. "/Length " must be the last text before it, as
    // assemble() puts the number there.
    batch_->streams.push_back({batch_->text.size(), size});
    write("\nendstream");
    end();
}

void ObjectWriter::stream(uint32_t number, std::string_view dictionary, std::string_view data, bool compress)
{
    if (compress) {
        packedStream(number, dictionary, {data});
        return;
    }
    begin(number);
    write("<<");
    write(dictionary);
    write("/Length ");
    writeNumber(data.size());
    write(">>\nstream\n");
    write(data);
    write("\nendstream");
    end();
}

void ObjectWriter::writeNumber(uint64_t value)
{
    appendNumber(text(), value);
    handOverLong();
}

void ObjectWriter::writeReferences(std::span<const uint32_t> objects)
{
    for (size_t i = 0; i < objects.size(); ++i) {
        if (i != 0)
            write(' ');
        writeNumber(objects[i]);
        write(" 0 R");
    }
}

void ObjectWriter::writePoints(double value) { appendPoints(text(), value); }

// The next batch is obtained before the current one is moved away, so a failed allocation leaves
// the writer with a batch. Moving the pointer does not move the batch, so the reference stays
// good.
void ObjectWriter::submit()
{
    std::unique_ptr<Batch> next;
    if (spare_.empty()) {
        next = std::make_unique<Batch>();
    } else {
        next = std::move(spare_.back());
        spare_.pop_back();
        next->clear();
    }
    Batch &batch = *batch_;
    inFlight_.push_back(std::move(batch_));
    batch_ = std::move(next);
    if (!pool_) {
        batch.ok = batch.assemble(deflater_);
        batch.done = true;
        release();
        return;
    }
    pool_->submit(batch);
    // Two batches a worker: one being packed, one waiting for it.
    while (inFlight_.size() > 2 * size_t(pool_->threads()))
        release();
}

void ObjectWriter::release()
{
    Batch &batch = *inFlight_.front();
    if (pool_)
        pool_->wait(batch);
    if (!batch.ok)
        throw std::bad_alloc();
    // Must come before the bytes are drained, which moves `offset_` on. With 5000 bytes already
    // out, an object at 172 in the batch is at 5172 in the file.
    for (const auto &[number, at] : batch.places)
        place(number, offset_ + at);
    drainBytes(batch.out);
    // A batch that grew past the usual is freed rather than kept.
    if (batch.out.capacity() + batch.text.capacity() + batch.data.capacity() <= 4 * kBatchAt)
        spare_.push_back(std::move(inFlight_.front()));
    inFlight_.pop_front();
}

void ObjectWriter::drainAll()
{
    submit();
    while (!inFlight_.empty())
        release();
}

// Bytes reach the sink only through here, which keeps the offset and the checksum in step with the
// file.
void ObjectWriter::drainBytes(std::string_view bytes)
{
    crc_ = libdeflate_crc32(crc_, bytes.data(), bytes.size());
    out_.drain(bytes.data(), bytes.size());
    offset_ += bytes.size();
}

// The places go in cross-reference streams of kSection objects each,
// chained from the last back to the first; each also places itself.  Rows
// are [type, 5 bytes of offset or object stream, 1 byte of index], each
// given as its difference from the row before (PNG's Up predictor), which
// Flate packs to almost nothing.
void ObjectWriter::finish(uint32_t catalog, uint32_t info)
{
    // The order matters: closing the object stream adds an object to the batch, and draining
    // settles the places and `offset_` that the table is made from.
    closeObjectStream();
    drainAll();
    constexpr uint32_t kSection = 1 << 16;
    constexpr size_t kRow = 7;
    const uint32_t objects = count_;
    // 70000 objects, counting object 0, make 2 sections of 65536 and 4464 entries. The sections
    // are themselves objects 70000 and 70001, so the size is 70002.
    const uint32_t sections = (objects + kSection - 1) / kSection;
    const uint32_t size = objects + sections;
    for (uint32_t section = 0; section < sections; ++section)
        reserve();
    std::unique_ptr<uint64_t[]> spilled;
    std::string rows;
    uint64_t previous = 0;
    char id[33] = {};
    for (uint32_t section = 0; section < sections; ++section) {
        const uint32_t first = section * kSection;
        const uint32_t last = std::min(objects, first + kSection);
        const uint32_t self = objects + section;
        const uint64_t at = offset_;
        // One row more than the objects, for the section itself, and one byte more in each row,
        // for the predictor's tag.
        rows.resize((last - first + 1) * (kRow + 1));
        char *next = rows.data();
        // Starts from zeros in each section, because each stream is decoded on its own and the row
        // above its first counts as zeros.
        unsigned char before[kRow] = {};
        auto row = [&](unsigned char type, uint64_t field, unsigned char index) {
            const unsigned char bytes[kRow] = {type, uint8_t(field >> 32), uint8_t(field >> 24), uint8_t(field >> 16),
                                               uint8_t(field >> 8), uint8_t(field), index};
            *next++ = '\x02';
            // Differences wrap modulo 256, byte by byte: going from offset 1000 (03 E8) to 1300
            // (05 14) gives 02 2C.
            for (size_t i = 0; i < kRow; ++i)
                *next++ = char(uint8_t(bytes[i] - before[i]));
            std::copy(std::begin(bytes), std::end(bytes), before);
        };
        const uint64_t *block = nullptr;
        for (uint32_t n = first; n < last; ++n) {
            if (n == first || n % kBlock == 0) {
                block = offsets_[n / kBlock].get();
                if (block == nullptr) {
                    if (!spilled)
                        spilled = std::make_unique<uint64_t[]>(kBlock);
                    const size_t bytes = kBlock * sizeof(uint64_t);
                    // Read only now that draining has made the last late entries in the file.
                    if (::pread(fileno(spill_), spilled.get(), bytes, off_t(n / kBlock * bytes)) != ssize_t(bytes))
                        throw std::bad_alloc();
                    block = spilled.get();
                }
            }
            // The flag tells the two kinds apart: 0x80000000000C0002 gives a row of type 2 with
            // stream 12 and index 2, while a plain offset gives type 1.
            const uint64_t where = block[n % kBlock];
            if (n == 0)
                row(0, 0, 0);
            else if (where & kInStream)
                row(2, (where >> 16) & 0xFFFFFFFF, uint8_t(where));
            else
                row(1, where, 0);
        }
        row(1, at, 0);
        const std::string_view packed = deflater_.pack(rows);
        if (packed.empty())
            throw std::bad_alloc();
        std::string &out = batch_->text;
        appendNumber(out, self);
        out += " 0 obj\n<</Type/XRef/Size ";
        appendNumber(out, size);
        out += "/Index[";
        // Two ranges, matching the rows: the section's objects, then itself. The second section of
        // 70000 objects has 65536 4464 70001 1.
        appendNumber(out, first);
        out += ' ';
        appendNumber(out, last - first);
        out += ' ';
        appendNumber(out, self);
        out += " 1]/W[1 5 1]/Root ";
        appendNumber(out, catalog);
        out += " 0 R/Info ";
        appendNumber(out, info);
        if (section != 0) {
            out += " 0 R/Prev ";
            appendNumber(out, previous);
        } else {
            out += " 0 R";
        }
        // The identity is made of what came before the first section: the
        // same document gives the same bytes.
        if (section == 0)
            std::snprintf(id, sizeof id, "%08X%08X%016llX", unsigned(crc_), unsigned(size),
                          static_cast<unsigned long long>(at));
        out += "/ID[<";
        out += id;
        out += "><";
        out += id;
        out += ">]/Filter/FlateDecode/DecodeParms<</Predictor 12/Columns 7>>/Length ";
        appendNumber(out, packed.size());
        out += ">>\nstream\n";
        out += packed;
        out += "\nendstream\nendobj\n";
        // Only the last section is pointed to from the file's end; a reader reaches the others
        // through /Prev.
        if (section + 1 == sections) {
            out += "startxref\n";
            appendNumber(out, at);
            out += "\n%%EOF\n";
        }
        drainBytes(out);
        out.clear();
        previous = at;
    }
}

}  // namespace zavar::pdf
