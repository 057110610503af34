// SPDX-License-Identifier: MIT
// One letter as a PDF: the renderer's lines laid out on sheets as they
// arrive, each sheet written and forgotten once full; the fonts, the
// structure tree's top and the metadata follow at the end.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "fonts.h"
#include "object_writer.h"
#include "pdf.h"
#include "state.h"
#include "zavar_avo_version.h"

namespace zavar::pdf {
namespace {

constexpr std::string_view kProducer = "zavar_avo " ZAVAR_AVO_VERSION;
// The colour the HTML format gives the dot commands it sets apart.
constexpr std::string_view kCommandColour = "0.478 0.294 0 rg\n";
constexpr std::string_view kTextColour = "0 0 0 rg\n";
constexpr double kLargestPitch = 12;  // 6 lines an inch
constexpr double kLeastMargin = 8;

// Each of the renderer's lines starts with its mark (one byte), then the
// command's two letters.
constexpr size_t kLineMarkSize = 3;

bool setApart(const char command[2])
{
    static constexpr std::string_view kSetApart[] = {"gr", "eg", "fo", "ff"};
    return std::find(std::begin(kSetApart), std::end(kSetApart), std::string_view(command, 2)) != std::end(kSetApart);
}

// A PDF date and an XMP date of the same second.
void formatDates(std::time_t when, std::string &pdf, std::string &xmp)
{
    std::tm t{};
    gmtime_r(&when, &t);
    char text[64];
    std::snprintf(text, sizeof text, "D:%04d%02d%02d%02d%02d%02d+00'00'", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    pdf = text;
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    xmp = text;
}

// `bytes` read as UTF-8 (U+FFFD for what is none), controls replaced.
std::u32string points(std::string_view bytes)
{
    std::u32string text;
    for (size_t length; !bytes.empty(); bytes.remove_prefix(length)) {
        const char32_t c = render::decodeUtf8(bytes, length);
        text += render::isControl(c) ? render::replacementCharacter : c;
    }
    return text;
}

// A character's code in its subset's font, as a content stream's string
// holds it: one byte, escaped where a string needs it.
struct Code {
    uint16_t font = 0;  // the subset's index + 1; 0 while the character has none
    uint8_t length = 0;
    char bytes[5] = {};
};
static_assert(sizeof(Code) == 8);

class Document {
public:
    Document(const render::Options &options, const Resources &resources, render::Sink &out, unsigned others)
        : options_(options), resources_(resources), faces_(*resources.faces), writer_(out, packingThreads(others)),
          codes_(0x10000), openSubset_(faces_.faces.size(), kNoSubset)
    {
        const Paper &paper = resources.paper;
        const double lines = std::max<uint32_t>(options.pageLines, 1);
        pitch_ = std::min(kLargestPitch, paper.height / lines);
        rows_ = options.pageLines;
        cell_ = faces_.cellWidth * pitch_;
        columns_ = std::max(1u, unsigned((paper.width - 2 * kLeastMargin) / cell_));
        left_ = (paper.width - columns_ * cell_) / 2;
        top_ = paper.height - (paper.height - lines * pitch_) / 2;
        catalog_ = writer_.reserve();
        pages_ = writer_.reserve();
        resourceDictionary_ = writer_.reserve();
        structRoot_ = writer_.reserve();
        documentElement_ = writer_.reserve();
    }

    // Takes the renderer's output; false ends the rendering.
    bool take(const char *bytes, size_t size)
    {
        if (failed_)
            return false;
        try {
            for (const char *end = bytes + size; bytes < end;) {
                if (markSeen_ == kLineMarkSize && pending_ == 0 && markedOpen_ && positioned_)
                    bytes = drawRun(bytes, end);
                if (bytes < end)
                    takeByte(static_cast<unsigned char>(*bytes++));
            }
        } catch (const std::bad_alloc &) {
            failed_ = true;
            noMemory_ = true;
        }
        return !failed_ && !writer_.failed();
    }

    bool noMemory() const { return noMemory_; }

    // The sheets still open, the fonts, the structure's top, the metadata
    // and the cross-reference table.
    void finish(std::time_t when);

private:
    void takeByte(unsigned char b)
    {
        if (markSeen_ < kLineMarkSize) {
            if (markSeen_ > 0)
                command_[markSeen_ - 1] = char(b);
            if (++markSeen_ == kLineMarkSize)
                startLine();
            return;
        }
        if (b == '\n') {
            endLine();
            markSeen_ = 0;
            return;
        }
        if (pending_ == 0 && b < 0x80) {
            drawChar(b);
            return;
        }
        // The renderer writes UTF-8 only; a character may reach across two
        // drains.
        utf8_[pending_++] = char(b);
        size_t length;
        const char32_t c = render::decodeUtf8({utf8_, pending_}, length);
        const size_t need = (utf8_[0] & 0xE0) == 0xC0 ? 2 : (utf8_[0] & 0xF0) == 0xE0 ? 3 : (utf8_[0] & 0xF8) == 0xF0 ? 4 : 1;
        if (pending_ < need)
            return;
        pending_ = 0;
        drawChar(c);
    }

    // Draws the characters of a line from `p` on while they need nothing
    // but their codes: one or two bytes of UTF-8, of the font in use, on
    // the row.  Returns where it stopped, for takeByte.
    const char *drawRun(const char *p, const char *end)
    {
        const size_t room = std::min(size_t(end - p), size_t(columns_ - column_));
        const char *const stop = p + room;
        // A character's code is two bytes at most.
        const size_t at = content_.size();
        content_.resize(at + 2 * room);
        char *out = content_.data() + at;
        const int font = font_ + 1;
        const char *q = p;
        while (q < stop) {
            const unsigned char b = static_cast<unsigned char>(*q);
            char32_t c = b;
            size_t length = 1;
            if (b >= 0x80) {
                // Two bytes, both here, else the slow path.
                if (b < 0xC2 || b > 0xDF || stop - q < 2 || (q[1] & 0xC0) != 0x80)
                    break;
                c = char32_t((b & 0x1F) << 6 | (q[1] & 0x3F));
                length = 2;
            } else if (b == '\n') {
                break;
            }
            const Code &code = codes_[c];
            if (code.font != font)
                break;
            std::memcpy(out, code.bytes, 2);
            out += code.length;
            q += length;
            ++column_;
        }
        content_.resize(size_t(out - content_.data()));
        return q;
    }
    void startLine();
    void endLine();
    // Called for every character: kept inline, the rare work in placeText.
    void drawChar(char32_t c)
    {
        const Code &code = codeOf(c);
        const int font = int(code.font) - 1;
        if (column_ == columns_ || !markedOpen_ || font != font_ || !positioned_) [[unlikely]]
            placeText(font);
        if (code.length == 1) [[likely]]
            content_ += code.bytes[0];
        else
            content_.append(code.bytes, code.length);
        ++column_;
    }
    void placeText(int font);
    void moveTo(long long x, long long y);
    const Code &codeOf(char32_t c)
    {
        if (c < 0x10000 && codes_[c].font != 0) [[likely]]
            return codes_[c];
        return newCode(c);
    }
    const Code &newCode(char32_t c);
    void openSheet();
    void closeSheet();
    void closePart();
    void nextRow(bool continuation);
    void openText();
    void addMarkedKid(uint32_t sheet, uint32_t mark);
    void closeString()
    {
        if (stringOpen_) {
            content_ += ")Tj\n";
            stringOpen_ = false;
        }
    }
    void closeMarked()
    {
        closeString();
        if (markedOpen_) {
            content_ += "EMC\n";
            markedOpen_ = false;
        }
    }
    void writeStructElement(uint32_t number, std::string_view type, uint32_t parent, std::string_view kids);
    void writeMetadata(uint32_t number, const std::string &xmpDate);

    const render::Options &options_;
    const Resources &resources_;
    const Faces &faces_;
    ObjectWriter writer_;
    bool failed_ = false, noMemory_ = false;

    // The grid.
    double pitch_, cell_, left_, top_;
    uint32_t rows_, columns_;

    // Objects reserved at the start, written at the end.
    uint32_t catalog_, pages_, resourceDictionary_, structRoot_, documentElement_;

    // Characters: their codes in this document, as first drawn.
    std::vector<Code> codes_;  // below U+10000, by code point
    std::vector<std::pair<char32_t, Code>> highCodes_;
    std::vector<UsedFace> used_;  // the subsets, in the order opened
    static constexpr size_t kNoSubset = size_t(-1);
    std::vector<size_t> openSubset_;  // by face: the subset new codes go to

    // The line being read.
    size_t markSeen_ = 0;
    char command_[2] = {};
    bool commandLine_ = false;
    char utf8_[4] = {};
    size_t pending_ = 0;
    uint32_t paragraph_ = 0;  // the line's P element, once it draws
    std::string paragraphKids_;
    uint32_t paragraphPage_ = 0;
    uint32_t paragraphParts_ = 0;  // its marked contents
    uint32_t paragraphMark_ = 0;   // the first one's MCID
    // The opening of the elements of lines of one part on one sheet.
    uint32_t elementPart_ = 0, elementPage_ = 0;
    std::string elementOpening_;
    bool lineOpen_ = false;

    // The letter's page: its Part element and its paragraphs.
    uint32_t part_ = 0;
    std::string partKids_;
    uint32_t linesOnPage_ = 0;
    std::vector<uint32_t> parts_;

    // The sheet being drawn: its page object, content and parent tree's
    // array follow one another.
    bool sheetOpen_ = false;
    uint32_t sheet_ = 0;
    std::string content_;
    uint32_t row_ = 0, column_ = 0;
    std::vector<uint32_t> marks_;  // the marked contents' elements, by MCID
    std::vector<uint32_t> continued_;  // rows that continue a line
    bool markedOpen_ = false, stringOpen_ = false, positioned_ = false;
    bool lineStartSet_ = false;  // once the sheet's first run has set it
    long long lineX_ = 0, lineY_ = 0;  // the text line's start, in hundredths
    int font_ = -1;
    bool colouredText_ = false;
    std::vector<uint32_t> sheets_;
    std::string packed_;
};

const Code &Document::newCode(char32_t c)
{
    for (const auto &[high, code] : highCodes_)
        if (high == c)
            return code;
    const GlyphPlace place = faces_.place(c);
    size_t &subset = openSubset_[place.face];
    if (subset == kNoSubset || used_[subset].characters.size() == kSubsetSize) {
        subset = used_.size();
        used_.emplace_back();
        used_.back().face = place.face;
    }
    UsedFace &used = used_[subset];
    used.characters.push_back(c);
    used.glyphs.push_back(place.glyph);
    const char byte = char(used.characters.size());
    Code code;
    code.font = uint16_t(subset + 1);
    switch (byte) {
    case '(': case ')': case '\\': code.bytes[code.length++] = '\\'; code.bytes[code.length++] = byte; break;
    case '\r': code.bytes[code.length++] = '\\'; code.bytes[code.length++] = 'r'; break;
    case '\n': code.bytes[code.length++] = '\\'; code.bytes[code.length++] = 'n'; break;
    default: code.bytes[code.length++] = byte;
    }
    if (c < 0x10000)
        return codes_[c] = code;
    highCodes_.emplace_back(c, code);
    return highCodes_.back().second;
}

void Document::openSheet()
{
    sheetOpen_ = true;
    sheet_ = writer_.reserve();
    writer_.reserve();  // the content
    writer_.reserve();  // the marked contents' elements
    // One text object holds the sheet's text; each line's marked content
    // lies within it.  The leading lets a run on the next row start with
    // T* alone.
    content_.assign("BT\n");
    appendPoints(content_, pitch_);
    content_ += " TL\n";
    lineStartSet_ = false;
    marks_.clear();
    continued_.clear();
    row_ = column_ = 0;
    font_ = -1;
    colouredText_ = false;
    sheets_.push_back(sheet_);
}

void Document::closeSheet()
{
    closeMarked();
    content_ += "ET\n";
    if (!continued_.empty()) {
        // The marks of continued lines are no text: an artifact, as a
        // printer's would be.
        content_ += "/Artifact BMC\n0.55 0.55 0.55 rg\n";
        for (uint32_t row : continued_) {
            const double y = top_ - (row + 1) * pitch_ + pitch_ * 0.3;
            const double x = left_ - std::min(left_ - 1, 6.5);
            appendPoints(content_, x);
            content_ += ' ';
            appendPoints(content_, y);
            content_ += " m ";
            appendPoints(content_, x + 5);
            content_ += ' ';
            appendPoints(content_, y + pitch_ * 0.2);
            content_ += " l ";
            appendPoints(content_, x);
            content_ += ' ';
            appendPoints(content_, y + pitch_ * 0.4);
            content_ += " l f\n";
        }
        content_ += "EMC\n";
    }
    const uint32_t contents = sheet_ + 1, elements = sheet_ + 2;
    writer_.stream(contents, {}, content_, true);
    writer_.begin(sheet_, true);
    writer_.write("<</Type/Page/Parent ");
    writer_.writeNumber(pages_);
    writer_.write(" 0 R/MediaBox[0 0 ");
    writer_.writePoints(resources_.paper.width);
    writer_.write(' ');
    writer_.writePoints(resources_.paper.height);
    writer_.write("]/Resources ");
    writer_.writeNumber(resourceDictionary_);
    writer_.write(" 0 R/Contents ");
    writer_.writeNumber(contents);
    writer_.write(" 0 R/StructParents ");
    writer_.writeNumber(sheets_.size() - 1);
    writer_.write("/Tabs/S>>");
    writer_.end();
    writer_.begin(elements, true);
    writer_.write('[');
    writer_.writeReferences(marks_);
    writer_.write(']');
    writer_.end();
    sheetOpen_ = false;
    // A long content's room goes back rather than staying for every sheet.
    if (content_.capacity() > (1u << 20))
        std::string().swap(content_);
}

void Document::writeStructElement(uint32_t number, std::string_view type, uint32_t parent, std::string_view kids)
{
    writer_.begin(number, true);
    writer_.write("<</Type/StructElem/S/");
    writer_.write(type);
    writer_.write("/P ");
    writer_.writeNumber(parent);
    writer_.write(" 0 R/K[");
    writer_.write(kids);
    writer_.write("]>>");
    writer_.end();
}

void Document::closePart()
{
    if (sheetOpen_)
        closeSheet();
    if (part_ == 0)
        return;
    writeStructElement(part_, "Part", documentElement_, partKids_);
    parts_.push_back(part_);
    part_ = 0;
    partKids_.clear();
    linesOnPage_ = 0;
}

void Document::startLine()
{
    commandLine_ = setApart(command_);
    lineOpen_ = true;
    if (part_ == 0) {
        part_ = writer_.reserve();
        openSheet();
    } else if (row_ >= rows_) {
        // The page's wrapped lines filled its sheet: it goes on over the
        // next one.
        closeSheet();
        openSheet();
    }
}

void Document::nextRow(bool continuation)
{
    closeString();
    positioned_ = false;
    column_ = 0;
    if (++row_ < rows_) {
        if (continuation)
            continued_.push_back(row_);
        return;
    }
    if (!continuation)
        return;
    closeSheet();
    openSheet();
    continued_.push_back(0);
}

void Document::addMarkedKid(uint32_t sheet, uint32_t mark)
{
    paragraphKids_ += "<</Type/MCR/Pg ";
    appendNumber(paragraphKids_, sheet);
    paragraphKids_ += " 0 R/MCID ";
    appendNumber(paragraphKids_, mark);
    paragraphKids_ += ">>";
}

void Document::openText()
{
    if (paragraph_ == 0) {
        paragraph_ = writer_.reserve();
        paragraphPage_ = sheet_;
    }
    content_ += "/P<</MCID ";
    appendNumber(content_, marks_.size());
    content_ += ">>BDC\n";
    if (commandLine_ != colouredText_) {
        content_ += commandLine_ ? kCommandColour : kTextColour;
        colouredText_ = commandLine_;
    }
    // A line's first marked content is named by number alone, unless the
    // line goes on over another sheet.
    if (paragraphParts_ == 0) {
        paragraphMark_ = uint32_t(marks_.size());
    } else {
        if (paragraphParts_ == 1)
            addMarkedKid(paragraphPage_, paragraphMark_);
        addMarkedKid(sheet_, uint32_t(marks_.size()));
    }
    marks_.push_back(paragraph_);
    ++paragraphParts_;
    markedOpen_ = true;
    positioned_ = false;
}

// Starts a row, a marked content, a font or a run of text where the next
// character needs one.
void Document::placeText(int font)
{
    if (column_ == columns_)
        nextRow(true);
    if (!markedOpen_)
        openText();
    if (font != font_ || !positioned_) {
        closeString();
        if (font != font_) {
            content_ += "/F";
            appendNumber(content_, uint64_t(font));
            content_ += ' ';
            appendPoints(content_, pitch_);
            content_ += " Tf\n";
            font_ = font;
        }
        moveTo(std::llround((left_ + column_ * cell_) * 100), std::llround((top_ - row_ * pitch_ - pitch_ * 0.8) * 100));
        content_ += '(';
        stringOpen_ = true;
        positioned_ = true;
    }
}

// Moves the text line's start to (x, y), in hundredths of a point: the
// first time on a sheet with Tm, then relative to the last start, which
// keeps every position exactly where Tm would put it and each row short.
void Document::moveTo(long long x, long long y)
{
    if (!lineStartSet_) {
        content_ += "1 0 0 1 ";
        appendPoints(content_, double(x) / 100);
        content_ += ' ';
        appendPoints(content_, double(y) / 100);
        content_ += " Tm";
        lineStartSet_ = true;
    } else if (x == lineX_ && lineY_ - y == std::llround(pitch_ * 100)) {
        content_ += "T*";
    } else {
        appendPoints(content_, double(x - lineX_) / 100);
        content_ += ' ';
        appendPoints(content_, double(y - lineY_) / 100);
        content_ += " Td";
    }
    lineX_ = x;
    lineY_ = y;
}

void Document::endLine()
{
    lineOpen_ = false;
    closeMarked();
    if (paragraph_ != 0) {
        // A line drawn on one sheet has one marked content there: its
        // number is all the element needs.
        writer_.begin(paragraph_, true);
        // The same for every line of a sheet: made once.
        if (elementPart_ != part_ || elementPage_ != paragraphPage_) {
            elementPart_ = part_;
            elementPage_ = paragraphPage_;
            elementOpening_ = "<</S/P/P ";
            appendNumber(elementOpening_, part_);
            elementOpening_ += " 0 R/Pg ";
            appendNumber(elementOpening_, paragraphPage_);
            elementOpening_ += " 0 R/K";
        }
        writer_.write(elementOpening_);
        if (paragraphParts_ == 1) {
            writer_.write(' ');
            writer_.writeNumber(paragraphMark_);
        } else {
            writer_.write('[');
            writer_.write(paragraphKids_);
            writer_.write(']');
        }
        writer_.write(">>");
        writer_.end();
        paragraphParts_ = 0;
        if (!partKids_.empty())
            partKids_ += ' ';
        appendNumber(partKids_, paragraph_);
        partKids_ += " 0 R";
        paragraph_ = 0;
        paragraphKids_.clear();
    }
    nextRow(false);
    if (++linesOnPage_ == rows_)
        closePart();
}

void Document::writeMetadata(uint32_t number, const std::string &xmpDate)
{
    const std::string title = render::htmlText(options_.title);
    std::string xmp =
        "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
        "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
        "<rdf:Description rdf:about=\"\"\n"
        " xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
        " xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
        " xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\"\n"
        " xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\">\n"
        "<dc:format>application/pdf</dc:format>\n"
        "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" + title + "</rdf:li></rdf:Alt></dc:title>\n"
        "<dc:language><rdf:Bag><rdf:li>" + resources_.language + "</rdf:li></rdf:Bag></dc:language>\n"
        "<xmp:CreateDate>" + xmpDate + "</xmp:CreateDate>\n"
        "<xmp:ModifyDate>" + xmpDate + "</xmp:ModifyDate>\n"
        "<xmp:MetadataDate>" + xmpDate + "</xmp:MetadataDate>\n"
        "<pdf:Producer>" + std::string(kProducer) + "</pdf:Producer>\n"
        "<pdfaid:part>2</pdfaid:part>\n"
        "<pdfaid:conformance>A</pdfaid:conformance>\n"
        "</rdf:Description>\n"
        "</rdf:RDF>\n"
        "</x:xmpmeta>\n"
        "<?xpacket end=\"w\"?>";
    writer_.stream(number, "/Type/Metadata/Subtype/XML", xmp, false);
}

void Document::finish(std::time_t when)
{
    if (markSeen_ != 0)
        endLine();
    closePart();
    // A letter without lines is still a sheet, blank as it would print.
    if (sheets_.empty()) {
        openSheet();
        closeSheet();
    }

    // The fonts that were drawn with, and the one resource dictionary.
    writer_.begin(resourceDictionary_);
    writer_.write("<</Font<<");
    for (size_t f = 0; f < used_.size(); ++f) {
        used_[f].font = writer_.reserve();
        writer_.write("/F");
        writer_.writeNumber(f);
        writer_.write(' ');
        writer_.writeNumber(used_[f].font);
        writer_.write(" 0 R");
    }
    writer_.write(">>>>");
    writer_.end();
    if (!used_.empty()) {
        const uint32_t encoding = writeOneByteEncoding(writer_);
        for (const UsedFace &used : used_)
            if (!writeFont(writer_, faces_, used, encoding))
                throw std::bad_alloc();
    }

    writer_.begin(pages_);
    writer_.write("<</Type/Pages/Count ");
    writer_.writeNumber(sheets_.size());
    writer_.write("/Kids[");
    writer_.writeReferences(sheets_);
    writer_.write("]>>");
    writer_.end();

    // Sheet i's marked contents belong to the elements its array names.
    const uint32_t parentTree = writer_.reserve();
    writer_.begin(parentTree);
    writer_.write("<</Nums[");
    for (size_t i = 0; i < sheets_.size(); ++i) {
        if (i != 0)
            writer_.write(' ');
        writer_.writeNumber(i);
        writer_.write(' ');
        writer_.writeNumber(sheets_[i] + 2);
        writer_.write(" 0 R");
    }
    writer_.write("]>>");
    writer_.end();
    // The document's element names every part: a plain object, written
    // out in pieces however many there are.
    writer_.begin(documentElement_);
    writer_.write("<</Type/StructElem/S/Document/P ");
    writer_.writeNumber(structRoot_);
    writer_.write(" 0 R/K[");
    writer_.writeReferences(parts_);
    writer_.write("]>>");
    writer_.end();
    writer_.begin(structRoot_);
    writer_.write("<</Type/StructTreeRoot/K ");
    writer_.writeNumber(documentElement_);
    writer_.write(" 0 R/ParentTree ");
    writer_.writeNumber(parentTree);
    writer_.write(" 0 R/ParentTreeNextKey ");
    writer_.writeNumber(sheets_.size());
    writer_.write(">>");
    writer_.end();

    const uint32_t profile = writer_.reserve();
    writer_.stream(profile, "/N 3", resources_.colourProfile, true);
    std::string pdfDate, xmpDate;
    formatDates(when, pdfDate, xmpDate);
    const uint32_t metadata = writer_.reserve();
    writeMetadata(metadata, xmpDate);
    const uint32_t info = writer_.reserve();
    writer_.begin(info);
    writer_.write("<</Title ");
    writer_.write(textString(points(options_.title)));
    writer_.write("/Producer(");
    writer_.write(kProducer);
    writer_.write(")/CreationDate(");
    writer_.write(pdfDate);
    writer_.write(")/ModDate(");
    writer_.write(pdfDate);
    writer_.write(")>>");
    writer_.end();

    writer_.begin(catalog_);
    writer_.write("<</Type/Catalog/Pages ");
    writer_.writeNumber(pages_);
    writer_.write(" 0 R/Metadata ");
    writer_.writeNumber(metadata);
    writer_.write(" 0 R/StructTreeRoot ");
    writer_.writeNumber(structRoot_);
    writer_.write(" 0 R/MarkInfo<</Marked true>>/Lang(");
    writer_.write(resources_.language);
    writer_.write(")/ViewerPreferences<</DisplayDocTitle true>>"
                  "/OutputIntents[<</Type/OutputIntent/S/GTS_PDFA1/OutputConditionIdentifier(sRGB IEC61966-2.1)"
                  "/Info(sRGB IEC61966-2.1)/DestOutputProfile ");
    writer_.writeNumber(profile);
    writer_.write(" 0 R>>]>>");
    writer_.end();
    writer_.finish(catalog_, info);
}

// The documents being written at once in this process (a batch's jobs,
// Python's threads): each leaves the processors the others use to them,
// so that compression takes threads only where processors are spare.
std::atomic<unsigned> writing{0};

struct Writing {
    const unsigned others = writing.fetch_add(1);
    ~Writing() { writing.fetch_sub(1); }
};

bool drainInto(void *context, const char *bytes, size_t size)
{
    return static_cast<Document *>(context)->take(bytes, size);
}

}  // namespace

render::Status renderPdf(const render::EntryPoints &filter, const Letter &letter, const render::Options &options,
                         const Resources &resources, render::Sink &out)
{
    render::Options lines = options;
    lines.format = render::Format::pdf;
    const Writing counted;
    Document document(lines, resources, out, counted.others);
    render::Sink sink(drainInto, &document);
    const render::Status status = render::renderLetter(filter, letter.host, lines, sink);
    if (document.noMemory())
        return render::Status::noMemory;
    if (status != render::Status::done || (letter.readFailed && letter.readFailed()))
        return status;
    document.finish(resources.fixedTime ? resources.time : letter.modified != -1 ? letter.modified : std::time(nullptr));
    return out.failed() ? render::Status::outputFailed : render::Status::done;
}

}  // namespace zavar::pdf
