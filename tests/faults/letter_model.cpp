// SPDX-License-Identifier: MIT
#include "letter_model.h"

#include <algorithm>
#include <array>

namespace model {

namespace {

const std::array<std::string, 4> kCommands = {".GR", ".EG", ".FO", ".FF"};

std::string call(int number, uint32_t a) { return std::to_string(number) + ' ' + std::to_string(a); }

std::string call(int number, uint32_t a, uint32_t b) { return call(number, a) + ' ' + std::to_string(b); }

}  // namespace

Letter::Letter(std::string bytes) : bytes_(std::move(bytes)) { load(); }

void Letter::load()
{
    chars_.clear();
    for (unsigned char c : bytes_)
        chars_.push_back(c);
}

void Letter::endOnceAt(size_t offset)
{
    // The -1 goes in front of the byte at offset, so that byte is delayed and not lost; an offset
    // past the end is clamped to it.
    chars_.insert(chars_.begin() + static_cast<std::ptrdiff_t>(std::min(offset, chars_.size())), -1);
}

void Letter::endFrom(size_t offset) { chars_.resize(std::min(offset, chars_.size())); }

int Letter::fetch()
{
    // An inserted -1 is stepped over, so the next fetch goes on with the data; past the last entry
    // next_ stays put and each further fetch gives -1.
    int c = next_ < chars_.size() ? chars_[next_++] : -1;
    if (c < 0) {
        // Ends in a row raise the reported position until a byte arrives: after 4 bytes and 2 ends
        // it is 6, and one more byte makes it 5.
        ++endRun_;
    } else {
        ++consumed_;
        endRun_ = 0;
    }
    return c;
}

void Letter::open(Transcript &out)
{
    headerNumber_ = 0;
    int c;
    while ((c = fetch()) != ';')
        if (c < 0)
            return out.push_back("open -1");
    while ((c = fetch()) != ',') {
        if (c < 0)
            return out.push_back("open -1");
        headerNumber_ = headerNumber_ * 10 + static_cast<uint32_t>(c - '0');
    }
    while ((c = fetch()) != '\n')
        if (c < 0)
            return out.push_back("open -1");
    out.push_back("open 0");
}

void Letter::read(Transcript &out, bool stopAtBreak)
{
    out.push_back(call(6, 1));
    out.push_back(call(5, 14));
    // A header number of 5 gives "11 0 720".
    out.push_back(call(11, 0, headerNumber_ * 144u));
    auto put = [&out](bool tagged, int c) {
        out.push_back(tagged ? call(2, static_cast<uint32_t>(c), 7) : call(1, static_cast<uint32_t>(c)));
    };

    int16_t columns = 0;
    for (;;) {
        bool tagged = false, text = false;
        int c;
        // One line: up to its line feed, or to an end of input.
        for (c = fetch(); c >= 0 && c != '\n'; c = fetch()) {
            if (c == '.' && !text) {
                std::string command = ".";
                // The size is tested before fetching, so no byte past the third is taken. A line
                // feed here joins the command and does not end the line. An end of input stops
                // only the command; the outer loop then fetches again.
                for (int d; command.size() < 3 && command.back() != '\r' && (d = fetch()) >= 0;)
                    command += static_cast<char>(d);
                tagged = tagged || std::find(kCommands.begin(), kCommands.end(), command) != kCommands.end();
                for (unsigned char b : command)
                    if (b >= 32)
                        put(tagged, b);
                columns = static_cast<int16_t>(columns + 3);
            } else if (c >= 32) {
                put(tagged, c);
                // Spaces leave text false, so " .FO" still counts as a command, while the dot in
                // "A.GR" is plain text.
                text = text || c != ' ';
                columns = static_cast<int16_t>(columns + 1);
            }
        }
        if (c == '\n')
            columns = 0;
        const bool ended = c < 0;
        if (!(ended && tagged))
            out.push_back(call(1, ' '));
        // A final "ok" has 2 columns and gives "13 2 0"; with 3 or more it is "13 1 0".
        out.push_back(call(13, ended && columns < 3 ? 2 : 1, 0));
        if (stopAtBreak)
            return;
        if (ended) {
            out.push_back(call(13, 2, 0));
            return;
        }
    }
}

void Letter::tell(Transcript &out) const { out.push_back("tell " + std::to_string(position())); }

void Letter::seek(Transcript &out, uint32_t position)
{
    load();
    // Only the index is clamped; consumed_ keeps the requested position, so tell reports it even
    // beyond the end.
    next_ = std::min<size_t>(position, chars_.size());
    consumed_ = position;
    endRun_ = 0;
    out.push_back("seek 0");
}

}  // namespace model
