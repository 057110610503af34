// SPDX-License-Identifier: MIT
#include "letter_expect.h"

#include <cstring>

#include "zavar_avo.h"

namespace expect {

namespace {

// The reader over the letter: bytes in order, then end of input (-1); past
// the end, each fetch that meets it moves the reported position on by one.
class Bytes {
public:
    explicit Bytes(std::string_view file) : file_(file) {}

    int fetch()
    {
        if (next_ < file_.size())
            return static_cast<unsigned char>(file_[next_++]);
        ++ends_;
        return -1;
    }
    uint32_t position() const { return static_cast<uint32_t>(next_ + ends_); }

private:
    std::string_view file_;
    size_t next_ = 0;
    size_t ends_ = 0;
};

// The header: anything up to ';', a decimal number up to ',' (any byte
// counts as its value minus '0'), then the rest of that line.
uint32_t headerNumber(Bytes &in)
{
    int c;
    while ((c = in.fetch()) >= 0 && c != ';') {
    }
    uint32_t number = 0;
    if (c == ';')
        while ((c = in.fetch()) >= 0 && c != ',')
            number = number * 10 + static_cast<uint32_t>(c - '0');
    if (c == ',')
        while ((c = in.fetch()) >= 0 && c != '\n') {
        }
    return number;
}

bool isCommand(const char *command, size_t length)
{
    static const char kNames[][4] = {".GR", ".EG", ".FO", ".FF"};
    for (const char *name : kNames)
        if (length == 3 && std::memcmp(command, name, 3) == 0)
            return true;
    return false;
}

class Body {
public:
    Body(Bytes &in, std::vector<Step> &out) : in_(in), out_(out) {}

    // One line and its end; false once the input has ended.
    bool line()
    {
        dotLine_ = false;
        bool text = false;
        int16_t columns = 0;
        int c;
        for (c = in_.fetch(); c >= 0 && c != '\n'; c = in_.fetch()) {
            if (c == '.' && !text) {
                command();
                columns = static_cast<int16_t>(columns + 3);
            } else if (c >= 32) {
                put(static_cast<uint32_t>(c));
                text = text || c != ' ';
                columns = static_cast<int16_t>(columns + 1);
            }
        }
        const bool ended = c < 0;
        if (!(ended && dotLine_))
            send({SO_CHAR, ' ', 0});
        send({SO_BREAK, ended && columns < 3 ? uint32_t{SO_BREAK_END} : uint32_t{SO_BREAK_LINE}, 0});
        return !ended;
    }

    void send(Call call) { out_.push_back({call, in_.position()}); }

private:
    // The '.' and up to two more bytes, fewer after a carriage return or at
    // end of input; a match tags the rest of the line.
    void command()
    {
        char stored[3] = {'.'};
        size_t length = 1;
        for (int c; length < 3 && stored[length - 1] != '\r' && (c = in_.fetch()) >= 0;)
            stored[length++] = static_cast<char>(c);
        dotLine_ = dotLine_ || isCommand(stored, length);
        for (size_t i = 0; i < length; ++i)
            if (static_cast<unsigned char>(stored[i]) >= 32)
                put(static_cast<unsigned char>(stored[i]));
    }

    void put(uint32_t c) { send(dotLine_ ? Call{SO_TAGGEDCHAR, c, 7} : Call{SO_CHAR, c, 0}); }

    Bytes &in_;
    std::vector<Step> &out_;
    bool dotLine_ = false;
};

}  // namespace

void wholeRead(std::string_view file, std::vector<Step> &out)
{
    out.clear();
    Bytes in(file);
    const uint32_t number = headerNumber(in);
    Body body(in, out);
    body.send({SO_SETTING_A, 1, 0});
    body.send({SO_SETTING_B, 14, 0});
    body.send({SO_SETTING_C, 0, number * 144u});
    while (body.line()) {
    }
    body.send({SO_BREAK, SO_BREAK_END, 0});
}

}  // namespace expect
