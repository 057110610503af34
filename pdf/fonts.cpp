// SPDX-License-Identifier: MIT
#include "fonts.h"

#include <cmath>
#include <cstring>
#include <memory>

#include <fontconfig/fontconfig.h>
#include <hb-ot.h>
#include <hb-subset.h>

#include "object_writer.h"

namespace zavar::pdf {
namespace {

// The face every sheet's grid is set in, and the fallbacks asked first.
constexpr const char *kFirstFamily = "DejaVu Sans Mono";
// Added to the search pattern in this order, so fontconfig prefers the earlier names, but its
// sorted list can go on to other installed fonts after them.
constexpr const char *kFallbackFamilies[] = {"FreeMono", "DejaVu Sans", "FreeSerif", "monospace"};

// Turns font units into thousandths of an em, the unit PDF uses for glyph metrics. With 2048 units
// per em, 1229 becomes 600.1 and rounds to 600. `unitsPerEm` has to be set before the first call.
int thousandths(const Face &f, long value) { return int(std::lround(double(value) * 1000 / f.unitsPerEm)); }

// A face from a TrueType file (glyph outlines in 'glyf', as a PDF embeds
// them); false for any other kind of font.
bool openFace(const char *path, int index, Face &f)
{
    hb_blob_t *blob = hb_blob_create_from_file_or_fail(path);
    if (blob == nullptr)
        return false;
    hb_face_t *face = hb_face_create(blob, unsigned(index));
    // HarfBuzz gives an empty blob for a missing table, so a length of zero marks a font whose
    // outlines are kept elsewhere, as in 'CFF '.
    hb_blob_t *glyf = hb_face_reference_table(face, HB_TAG('g', 'l', 'y', 'f'));
    const bool trueType = hb_blob_get_length(glyf) != 0;
    hb_blob_destroy(glyf);
    char name[128];
    // Goes in as the size of the buffer. A longer name is cut to fit and still ends in a null,
    // which the loop below relies on.
    unsigned length = sizeof name;
    if (!trueType || hb_ot_name_get_utf8(face, HB_OT_NAME_ID_POSTSCRIPT_NAME, HB_LANGUAGE_INVALID, &length, name) == 0) {
        hb_face_destroy(face);
        hb_blob_destroy(blob);
        return false;
    }
    // From here on nothing fails, so `f` is changed only for a face that is accepted, and the
    // references to blob, face and font pass to it.
    f.path = path;
    // A PDF name holds these characters as they are.
    for (const char *p = name; *p != '\0'; ++p)
        if ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '-' || *p == '_')
            f.postscriptName += *p;
    f.blob = blob;
    f.face = face;
    // A new HarfBuzz font is scaled to the face's units per em, so its metrics and advances come
    // in font units, as `thousandths` expects.
    f.font = hb_font_create(face);
    f.unitsPerEm = hb_face_get_upem(face);
    hb_position_t value;
    // A metric the font lacks leaves the field of `f` as it was.
    if (hb_ot_metrics_get_position(f.font, HB_OT_METRICS_TAG_HORIZONTAL_ASCENDER, &value))
        f.ascent = thousandths(f, value);
    if (hb_ot_metrics_get_position(f.font, HB_OT_METRICS_TAG_HORIZONTAL_DESCENDER, &value))
        f.descent = thousandths(f, value);
    if (hb_ot_metrics_get_position(f.font, HB_OT_METRICS_TAG_CAP_HEIGHT, &value))
        f.capHeight = thousandths(f, value);
    hb_blob_t *head = hb_face_reference_table(face, HB_TAG('h', 'e', 'a', 'd'));
    unsigned size = 0;
    const auto *bytes = reinterpret_cast<const unsigned char *>(hb_blob_get_data(head, &size));
    // The bounding box is four signed big-endian 16-bit numbers at bytes 36 to 43, hence the least
    // size of 44. The cast to int16_t keeps the sign: bytes FF 38 give -200, not 65336.
    if (size >= 44)
        for (int i = 0; i < 4; ++i)
            f.box[i] = thousandths(f, int16_t(bytes[36 + 2 * i] << 8 | bytes[37 + 2 * i]));
    hb_blob_destroy(head);
    return true;
}

// One deleter for the four fontconfig types, chosen by overload. unique_ptr doesn't call it for
// null, so a failed fontconfig call can be wrapped directly.
struct FcDeleter {
    void operator()(FcConfig *c) const { FcConfigDestroy(c); }
    void operator()(FcPattern *p) const { FcPatternDestroy(p); }
    void operator()(FcFontSet *s) const { FcFontSetDestroy(s); }
    void operator()(FcCharSet *s) const { FcCharSetDestroy(s); }
};
template <typename T>
using FcOwned = std::unique_ptr<T, FcDeleter>;

// Looks up fonts through fontconfig and appends those it opens to `faces_`, which it borrows and
// which must outlive it. Check `ready()` first, then call `loadFirst` before `find`, so that the
// grid's face takes index 0.
class Finder {
public:
    explicit Finder(Faces &faces) : faces_(faces), config_(FcInitLoadConfigAndFonts()) {}

    bool ready() const { return config_ != nullptr; }

    // Loads the face fontconfig gives for `pattern`, once; its index in
    // the faces, or -1.
    int load(FcPattern *font)
    {
        // Points into the pattern, which keeps ownership, so the path is copied into a string
        // below.
        FcChar8 *file = nullptr;
        int index = 0;
        if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch)
            return -1;
        FcPatternGetInteger(font, FC_INDEX, 0, &index);
        const std::string path = reinterpret_cast<const char *>(file);
        for (size_t i = 0; i < faces_.faces.size(); ++i)
            if (faces_.faces[i].path == path)
                return int(i);
        Face f;
        if (!openFace(path.c_str(), index, f))
            return -1;
        // Callers get an index because growing the vector can move the faces and would leave a
        // pointer or reference dangling.
        faces_.faces.push_back(std::move(f));
        return int(faces_.faces.size() - 1);
    }

    // The first face: the family's own file, never a stand-in.
    bool loadFirst(std::string &error)
    {
        FcOwned<FcPattern> pattern(FcNameParse(reinterpret_cast<const FcChar8 *>(kFirstFamily)));
        FcConfigSubstitute(config_.get(), pattern.get(), FcMatchPattern);
        FcDefaultSubstitute(pattern.get());
        FcResult result;
        // Matching gives the nearest font even when the family isn't installed, so the family name
        // of the result is compared below. `load` must also return 0, which means `faces_` has to
        // be empty at the start.
        FcOwned<FcPattern> font(FcFontMatch(config_.get(), pattern.get(), &result));
        FcChar8 *family = nullptr;
        if (font == nullptr || FcPatternGetString(font.get(), FC_FAMILY, 0, &family) != FcResultMatch ||
            std::strcmp(reinterpret_cast<const char *>(family), kFirstFamily) != 0 || load(font.get()) != 0) {
            error = std::string("font '") + kFirstFamily + "' not found (Debian's fonts-dejavu-core has it)";
            return false;
        }
        return true;
    }

    // A face that has `c`: one already loaded, else the best that
    // fontconfig finds for it.
    bool find(char32_t c, GlyphPlace &place)
    {
        // Faces are tried in the order they were loaded, so the grid's face wins whenever it has
        // the character, and fontconfig is asked only when no loaded face does.
        for (size_t i = 0; i < faces_.faces.size(); ++i)
            if (hb_font_get_nominal_glyph(faces_.faces[i].font, c, &place.glyph)) {
                place.face = uint16_t(i);
                return true;
            }
        FcOwned<FcPattern> pattern(FcPatternCreate());
        for (const char *family : kFallbackFamilies)
            FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8 *>(family));
        // The character set makes fontconfig favour fonts that have `c` but doesn't exclude the
        // others, so each candidate's own set is checked in the loop.
        FcOwned<FcCharSet> wanted(FcCharSetCreate());
        FcCharSetAddChar(wanted.get(), c);
        FcPatternAddCharSet(pattern.get(), FC_CHARSET, wanted.get());
        FcConfigSubstitute(config_.get(), pattern.get(), FcMatchPattern);
        FcDefaultSubstitute(pattern.get());
        FcResult result;
        // FcFalse keeps fonts that add no new characters to the list. They are needed here: if
        // `openFace` refuses the first font with `c`, a later one with the same coverage can still
        // serve.
        FcOwned<FcFontSet> sorted(FcFontSort(config_.get(), pattern.get(), FcFalse, nullptr, &result));
        for (int i = 0; sorted != nullptr && i < sorted->nfont; ++i) {
            FcCharSet *has = nullptr;
            if (FcPatternGetCharSet(sorted->fonts[i], FC_CHARSET, 0, &has) != FcResultMatch || !FcCharSetHasChar(has, c))
                continue;
            // A result of -1, as for a font without 'glyf' outlines, moves on to the next
            // candidate. The glyph is then looked up in the opened face, as `place` needs its
            // number.
            const int face = load(sorted->fonts[i]);
            if (face >= 0 && hb_font_get_nominal_glyph(faces_.faces[size_t(face)].font, c, &place.glyph)) {
                place.face = uint16_t(face);
                return true;
            }
        }
        return false;
    }

private:
    Faces &faces_;
    FcOwned<FcConfig> config_;
};

// Six capital letters made from the glyphs a subset holds, which name the
// subset as PDF asks ("ABCDEF+Name") and stay the same for the same text.
std::string subsetTag(const UsedFace &used, uint16_t face)
{
    // The face index goes in first, so equal glyph lists from two faces start from different
    // values. The order of the glyphs counts too, and the products wrap modulo 2^64.
    uint64_t hash = 1469598103934665603ull ^ face;
    for (uint32_t g : used.glyphs)
        hash = (hash ^ g) * 1099511628211ull;
    std::string tag;
    // Takes base-26 digits from the low end: remainder 0 gives 'A' and 25 gives 'Z'.
    for (int i = 0; i < 6; ++i, hash /= 26)
        tag += char('A' + hash % 26);
    return tag;
}

// `value` in `digits` hexadecimal digits.
void appendHex(std::string &to, uint32_t value, int digits = 4)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    // Goes from the highest digit down, so zeros in front are kept: 0x41 in four digits is "0041".
    // Bits above the asked digits are dropped.
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        to += hex[(value >> shift) & 0xF];
}

// Shared by the encoding and the ToUnicode map, so both split a string into codes of one byte
// each.
constexpr std::string_view kOneByteSpace = "1 begincodespacerange\n<00> <FF>\nendcodespacerange\n";

// Builds the CMap that lets a reader turn codes back into text for copying and searching. Code i +
// 1 stands for `characters[i]`, so that list must run parallel to `glyphs`, which `writeFont`
// numbers the same way.
std::string toUnicode(const UsedFace &used)
{
    std::string cmap =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo <</Registry (Adobe) /Ordering (UCS) /Supplement 0>> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n";
    cmap += kOneByteSpace;
    const size_t count = used.characters.size();
    // A CMap block may hold at most 100 entries, so 230 characters make blocks of 100, 100 and 30.
    // An empty list makes none.
    for (size_t first = 0; first < count; first += 100) {
        const size_t n = std::min<size_t>(100, count - first);
        appendNumber(cmap, n);
        cmap += " beginbfchar\n";
        for (size_t i = first; i < first + n; ++i) {
            cmap += '<';
            // Two digits match the one-byte code space, so a face can have at most 255 characters
            // here, code 0 being left for .notdef.
            appendHex(cmap, uint32_t(i + 1), 2);
            cmap += "> <";
            const char32_t c = used.characters[i];
            // Characters above U+FFFF are written as a UTF-16 surrogate pair: U+1F600 leaves
            // 0xF600 after the subtraction, which gives D83D and DE00.
            if (c >= 0x10000) {
                appendHex(cmap, 0xD800 + ((c - 0x10000) >> 10));
                appendHex(cmap, 0xDC00 + ((c - 0x10000) & 0x3FF));
            } else {
                appendHex(cmap, c);
            }
            cmap += ">\n";
        }
        cmap += "endbfchar\n";
    }
    cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return cmap;
}

}  // namespace

// Gives back the three references `openFace` stored in each face.
Faces::~Faces()
{
    for (Face &f : faces) {
        hb_font_destroy(f.font);
        hb_face_destroy(f.face);
        hb_blob_destroy(f.blob);
    }
}

// A character without an entry gets the place of U+FFFD, and if that has none either, a default
// GlyphPlace, so the lookup itself never fails.
GlyphPlace Faces::place(char32_t c) const
{
    auto found = places.find(c);
    if (found != places.end())
        return found->second;
    found = places.find(render::replacementCharacter);
    return found != places.end() ? found->second : GlyphPlace{};
}

// The width in thousandths of an em, as the PDF width array takes it. `face` isn't checked, so it
// must be the index of a loaded face.
int Faces::advance(uint16_t face, uint32_t glyph) const
{
    const Face &f = faces[face];
    return thousandths(f, hb_font_get_glyph_h_advance(f.font, glyph));
}

// Fails only when fontconfig or the first family is unavailable. A character that no font has is
// no error: it gets no entry, and `Faces::place` falls back for it.
bool loadFaces(const render::CodePage &page, Faces &faces, std::string &error)
{
    Finder finder(faces);
    if (!finder.ready()) {
        error = "fontconfig could not be set up";
        return false;
    }
    if (!finder.loadFirst(error))
        return false;
    // This reference holds only until `find` appends a face, so it is used up before the loop
    // below.
    const Face &first = faces.faces.front();
    hb_codepoint_t space;
    // A fraction of the em, not rounded to thousandths as `advance` is: 1233 units of 2048 give
    // about 0.602.
    faces.cellWidth = hb_font_get_nominal_glyph(first.font, ' ', &space)
                          ? double(hb_font_get_glyph_h_advance(first.font, space)) / first.unitsPerEm
                          : 0.6;
    // U+FFFD first: what a character without any face is drawn as.
    std::vector<char32_t> wanted{render::replacementCharacter, ' '};
    wanted.insert(wanted.end(), std::begin(page.points), std::end(page.points));
    for (char32_t c : wanted) {
        // Skips characters already placed, such as the space, if the code page lists it again.
        if (faces.places.contains(c))
            continue;
        GlyphPlace place;
        if (finder.find(c, place))
            faces.places.emplace(c, place);
    }
    return true;
}

// Writes a CMap that takes each single byte as the CID of the same number, 0 to 255. The
// predefined Identity encodings read two bytes per code, so they can't serve one-byte strings. The
// object number returned can be passed to `writeFont` as `encoding`.
uint32_t writeOneByteEncoding(ObjectWriter &writer)
{
    static constexpr std::string_view kName = "ZavarAvo-OneByte-Identity";
    std::string cmap =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo <</Registry (Adobe) /Ordering (Identity) /Supplement 0>> def\n"
        "/CMapName /";
    cmap += kName;
    cmap += " def\n/CMapType 1 def\n";
    cmap += kOneByteSpace;
    cmap += "1 begincidrange\n<00> <FF> 0\nendcidrange\n"
            "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    std::string dictionary = "/Type/CMap/CMapName/";
    // The dictionary must give the same name as the CMap text, so both take it from `kName`.
    dictionary += kName;
    dictionary += "/CIDSystemInfo<</Registry(Adobe)/Ordering(Identity)/Supplement 0>>";
    const uint32_t number = writer.reserve();
    writer.stream(number, dictionary, cmap, true);
    return number;
}

// Writes a subset font as a Type0 font with its descendant, descriptor, font program and two maps.
// A byte in the text becomes a CID through `encoding`, then a glyph through the CIDToGIDMap. Both
// failure returns come before any object number is reserved, so they leave the writer untouched.
bool writeFont(ObjectWriter &writer, const Faces &faces, const UsedFace &used, uint32_t encoding)
{
    const uint16_t faceIndex = used.face;
    const Face &face = faces.faces[faceIndex];
    hb_subset_input_t *input = hb_subset_input_create_or_fail();
    if (input == nullptr)
        return false;
    hb_set_t *glyphs = hb_subset_input_glyph_set(input);
    // Glyph 0 is .notdef, which code 0 maps to.
    hb_set_add(glyphs, 0);
    for (uint32_t g : used.glyphs)
        hb_set_add(glyphs, g);
    // Glyphs keep their numbers, so the map from codes to glyphs holds.
    hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_RETAIN_GIDS);
    hb_face_t *subset = hb_subset_or_fail(face.face, input);
    hb_subset_input_destroy(input);
    if (subset == nullptr)
        return false;
    hb_blob_t *blob = hb_face_reference_blob(subset);
    unsigned size = 0;
    // Points into `blob`, so the stream has to be written before the blob is destroyed.
    const char *program = hb_blob_get_data(blob, &size);

    const std::string name = subsetTag(used, faceIndex) + "+" + face.postscriptName;
    // The numbers are reserved together because the dictionaries below refer to these objects by
    // number.
    const uint32_t descendant = writer.reserve(), descriptor = writer.reserve(), file = writer.reserve(),
                   cidMap = writer.reserve(), unicode = writer.reserve();
    std::string dictionary = "/Length1 ";
    // Length1 is the size of the font program before any compression.
    appendNumber(dictionary, size);
    writer.stream(file, dictionary, {program, size}, true);
    hb_blob_destroy(blob);
    hb_face_destroy(subset);

    std::string map;  // code n's glyph at 2n, big-endian; code 0 is .notdef
    // The new bytes are zero, which already maps code 0 to glyph 0. If the first used glyph is
    // 0x0123, code 1 has 01 at byte 2 and 23 at byte 3. Glyph numbers must fit in 16 bits.
    map.resize(2 * (used.glyphs.size() + 1));
    for (size_t i = 0; i < used.glyphs.size(); ++i) {
        map[2 * i + 2] = char(used.glyphs[i] >> 8);
        map[2 * i + 3] = char(used.glyphs[i]);
    }
    writer.stream(cidMap, {}, map, true);
    writer.stream(unicode, {}, toUnicode(used), true);

    writer.begin(descriptor);
    writer.write("<</Type/FontDescriptor/FontName/");
    writer.write(name);
    // Fixed pitch for the grid's face; symbolic, as a font whose codes are
    // its own.
    writer.write(faceIndex == 0 ? "/Flags 5/FontBBox[" : "/Flags 4/FontBBox[");
    for (int i = 0; i < 4; ++i) {
        writer.writePoints(face.box[i]);
        writer.write(i < 3 ? " " : "]");
    }
    writer.write("/ItalicAngle 0/Ascent ");
    writer.writePoints(face.ascent);
    writer.write("/Descent ");
    writer.writePoints(face.descent);
    writer.write("/CapHeight ");
    writer.writePoints(face.capHeight);
    writer.write("/StemV 80/FontFile2 ");
    writer.writeNumber(file);
    writer.write(" 0 R>>");
    writer.end();

    writer.begin(descendant);
    writer.write("<</Type/Font/Subtype/CIDFontType2/BaseFont/");
    writer.write(name);
    writer.write("/CIDSystemInfo<</Registry(Adobe)/Ordering(Identity)/Supplement 0>>/FontDescriptor ");
    writer.writeNumber(descriptor);
    writer.write(" 0 R/CIDToGIDMap ");
    writer.writeNumber(cidMap);
    // The width list starts at CID 1, so two glyphs 602 wide give "1[602 602]". CID 0 takes the
    // default width of 0.
    writer.write(" 0 R/DW 0/W[1[");
    for (size_t i = 0; i < used.glyphs.size(); ++i) {
        if (i != 0)
            writer.write(' ');
        // The clamp comes before the cast, since a negative advance would turn into a huge
        // unsigned number.
        writer.writeNumber(uint64_t(std::max(0, faces.advance(faceIndex, used.glyphs[i]))));
    }
    writer.write("]]>>");
    writer.end();

    // This number comes in with `used` and isn't reserved here, so other objects can refer to the
    // font before it is written.
    writer.begin(used.font);
    writer.write("<</Type/Font/Subtype/Type0/BaseFont/");
    writer.write(name);
    writer.write("/Encoding ");
    writer.writeNumber(encoding);
    writer.write(" 0 R/DescendantFonts[");
    writer.writeNumber(descendant);
    writer.write(" 0 R]/ToUnicode ");
    writer.writeNumber(unicode);
    writer.write(" 0 R>>");
    writer.end();
    return true;
}

}  // namespace zavar::pdf
