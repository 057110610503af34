// SPDX-License-Identifier: MIT
#include "decode.h"

#include <gtest/gtest.h>
#include <cctype>
#include <cstring>
#include <regex>

namespace rendering {
namespace {

std::string utf8(unsigned cp)
{
    std::string s;
    if (cp < 0x80) {
        s += char(cp);
    } else if (cp < 0x800) {
        s += char(0xC0 | (cp >> 6));
        s += char(0x80 | (cp & 0x3F));
    } else {
        s += char(0xE0 | (cp >> 12));
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    }
    return s;
}

// Goes once from left to right and never reads its own output again, so "&amp;lt;" comes back as
// "&lt;" and not as "<".
std::string decodeEntities(const std::string &s)
{
    static const std::pair<const char *, char> entities[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'},
                                                             {"&quot;", '"'}};
    std::string out;
    for (size_t i = 0; i < s.size();) {
        bool matched = false;
        for (auto [name, c] : entities)
            if (s.compare(i, std::strlen(name), name) == 0) {
                out += c;
                i += std::strlen(name);
                matched = true;
                break;
            }
        if (!matched) {
            // These four characters may stand in the HTML only as entities. A bare one, or an
            // entity outside the table, adds a failure but is still copied, so the loop moves on.
            EXPECT_TRUE(s[i] != '&' && s[i] != '<' && s[i] != '>' && s[i] != '"') << "unescaped in " << s;
            out += s[i++];
        }
    }
    return out;
}

// A JSON string's body: escapes decoded; no raw control character allowed.
std::string decodeJsonString(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        EXPECT_GE(c, 0x20) << "raw control byte in " << s;
        // UTF-8 writes U+0080 to U+009F as 0xC2 and a byte below 0xA0, so the second byte tells a
        // C1 control from a character such as U+00A0.
        if (c == 0xC2 && i + 1 < s.size()) {
            EXPECT_GE(static_cast<unsigned char>(s[i + 1]), 0xA0) << "raw C1 control in " << s;
        }
        if (c != '\\') {
            EXPECT_NE(c, '"');
            out += char(c);
            continue;
        }
        const char e = s.at(++i);
        if (e == 'u') {
            // Here i stands on the 'u'. Adding 4 leaves it on the last hex digit, and the loop's
            // own step goes past it.
            out += utf8(unsigned(std::stoul(s.substr(i + 1, 4), nullptr, 16)));
            i += 4;
        } else {
            EXPECT_TRUE(e == '"' || e == '\\') << "escape \\" << e;
            out += e;
        }
    }
    return out;
}

}  // namespace

bool validUtf8(const std::string &bytes)
{
    for (size_t i = 0; i < bytes.size();) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        // The lead byte's top bits give the length: 0xE2 >> 4 is 14, so three bytes. A
        // continuation byte in the lead position, or 0xF8 and above, gives 0.
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // 0xC0 and 0xC1 could only begin overlong two-byte forms. The length check must come
        // before the loop below, which would otherwise read past the end of a cut sequence.
        if (n == 0 || (n > 1 && c < 0xC2) || i + n > bytes.size())
            return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80)
                return false;
        i += n;
    }
    return true;
}

std::vector<DecodedLine> htmlLines(const std::string &html)
{
    std::vector<DecodedLine> lines;
    const std::string open = "<pre class=\"letter\">";
    const size_t start = html.find(open);
    const size_t end = html.rfind("</pre>");
    EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(html.find("<meta charset=\"utf-8\">"), std::string::npos);
    // The subtraction below needs both marks, in this order. An empty letter also gives an empty
    // list, so only the added failure tells the two apart.
    if (start == std::string::npos || end == std::string::npos || end < start) {
        ADD_FAILURE() << "no letter in " << html;
        return lines;
    }
    const std::string body = html.substr(start + open.size(), end - start - open.size());
    // The line feed belongs to the pattern, outside the element, so a missing one shows up as
    // stray bytes.
    static const std::regex line("<span class=\"(ln|gr|eg|fo|ff)\">([^<]*)</span>\n");
    size_t consumed = 0;
    for (std::sregex_iterator it(body.begin(), body.end(), line), last; it != last; ++it) {
        // The iterator searches and would silently skip what does not match. Each match must begin
        // where the last one ended: after a plain line "x", which takes 26 bytes, the next has to
        // start at 26.
        EXPECT_EQ(size_t(it->position()), consumed) << "stray bytes in the letter: " << body;
        consumed = size_t(it->position() + it->length());
        DecodedLine l;
        l.text = decodeEntities((*it)[2]);
        if ((*it)[1] != "ln") {
            const std::string name = (*it)[1];
            // The class is the command in lower case without its dot: "fo" becomes ".FO".
            l.command = {'.', char(std::toupper(name[0])), char(std::toupper(name[1]))};
        }
        lines.push_back(l);
    }
    // Catches what follows the last match, which the check in the loop never sees.
    EXPECT_EQ(consumed, body.size()) << "stray bytes at the end of " << body;
    return lines;
}

std::vector<DecodedLine> jsonLines(const std::string &json)
{
    EXPECT_TRUE(validUtf8(json));
    std::vector<DecodedLine> lines;
    // Key order and spacing are fixed, and a line number has no leading zero. In the text a
    // backslash takes the next character with it, so an escaped quote does not end the string.
    static const std::regex object(
        R"re(\{"line": ([1-9][0-9]*), "text": "((?:[^"\\]|\\.)*)", "command": (null|"\.(?:GR|EG|FO|FF)")\})re");
    size_t at = 0;
    while (at < json.size()) {
        const size_t newline = json.find('\n', at);
        EXPECT_NE(newline, std::string::npos) << "unterminated last line";
        const std::string text = json.substr(at, newline - at);
        // Without a last line feed, the rest of the output is the line and the loop must end here;
        // npos + 1 would wrap to 0 and start again.
        at = newline == std::string::npos ? json.size() : newline + 1;
        std::smatch m;
        if (!std::regex_match(text, m, object)) {
            ADD_FAILURE() << "not a line object: " << text;
            continue;
        }
        DecodedLine l;
        l.number = unsigned(std::stoul(m[1]));
        l.text = decodeJsonString(m[2]);
        // The match still has its quotes, so three characters from index 1 give ".FO".
        l.command = m[3] == "null" ? "" : std::string(m[3]).substr(1, 3);
        lines.push_back(l);
    }
    return lines;
}

std::string joined(const std::vector<DecodedLine> &lines)
{
    std::string text;
    for (const DecodedLine &l : lines)
        text += l.text + "\n";
    return text;
}

}  // namespace rendering
