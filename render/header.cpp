// SPDX-License-Identifier: MIT
// The header scan on the host's side: the three steps the filter's open
// takes (to the ';', the number up to the ',', on to the line feed), over
// blocks read straight from the HostFile.
#include "header.h"

#include "state.h"

namespace zavar::render {
namespace {

// The host file read a block at a time from its start, as the filter's
// reader reads it.
class BlockReader {
public:
    explicit BlockReader(HostFile *host) : host_(host)
    {
        uint32_t at;
        if (host->xTell(host, &at) != 0 || at != 0)
            host->xSeek(host, VW_SEEK_SET, 0);
    }

    // The next byte, or -1 at the end of the input or after a failed read.
    int next()
    {
        if (at_ == filled_ && !refill())
            return -1;
        ++position_;
        return block_[at_++];
    }

    // Bytes fetched so far: the position of the next one.
    uint32_t position() const { return position_; }

    // The bytes from `from` in the block up to the next ';', appended to
    // `out`; true when that ';' is in the block (it is consumed, not kept).
    // The title is gathered a block at a time rather than byte by byte.
    bool takeUntilSemicolon(std::string &out)
    {
        for (;;) {
            if (at_ == filled_ && !refill())
                return false;
            const unsigned char *start = block_ + at_;
            const unsigned char *end = block_ + filled_;
            const unsigned char *stop = start;
            while (stop != end && *stop != ';')
                ++stop;
            out.append(reinterpret_cast<const char *>(start), size_t(stop - start));
            const uint32_t taken = uint32_t(stop - start) + (stop != end ? 1 : 0);
            at_ += taken;
            position_ += taken;
            if (stop != end)
                return true;
        }
    }

    HostFile *host() const { return host_; }

private:
    bool refill()
    {
        if (ended_)
            return false;
        uint32_t got = 0;
        // A failed read, or none at all, ends the input for good, as the
        // filter takes it.
        if (host_->xRead(host_, block_, VW_BLOCK_SIZE, &got) != 0 || got == 0 || got > VW_BLOCK_SIZE) {
            ended_ = true;
            return false;
        }
        at_ = 0;
        filled_ = got;
        return true;
    }

    HostFile *host_;
    unsigned char block_[VW_BLOCK_SIZE];
    uint32_t at_ = 0, filled_ = 0;
    uint32_t position_ = 0;
    bool ended_ = false;
};

}  // namespace

Status readHeader(HostFile *host, Header &header)
{
    header = Header{};
    BlockReader reader(host);
    if (!reader.takeUntilSemicolon(header.title))
        return Status::notLetter;
    int ch;
    while ((ch = reader.next()) != ',') {
        if (ch == -1)
            return Status::notLetter;
        header.number = addDigit(header.number, static_cast<unsigned char>(ch));
    }
    do {
        if ((ch = reader.next()) == -1)
            return Status::notLetter;
    } while (ch != '\n');
    header.bodyOffset = reader.position();
    uint32_t at;
    if (host->xTell(host, &at) != 0 || at != header.bodyOffset)
        host->xSeek(host, VW_SEEK_SET, static_cast<int32_t>(header.bodyOffset));
    return Status::done;
}

std::string decodeText(const CodePage &page, std::string_view bytes)
{
    Glyph glyphs[256];
    buildGlyphs(Format::text, page, glyphs);
    std::string text;
    text.reserve(bytes.size());
    for (unsigned char byte : bytes)
        text.append(glyphs[byte].bytes, glyphs[byte].length);
    return text;
}

}  // namespace zavar::render
