// SPDX-License-Identifier: MIT
// The faces that draw a code page: DejaVu Sans Mono first, then fallbacks
// that fontconfig finds for the characters it lacks.  Each document embeds
// the subsets it used, with the widths and a ToUnicode map.
#ifndef ZAVAR_PDF_FONTS_H
#define ZAVAR_PDF_FONTS_H

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <hb.h>

#include "charset.h"

namespace zavar::pdf {

class ObjectWriter;

struct Face {
    std::string path;
    std::string postscriptName;
    hb_blob_t *blob = nullptr;
    hb_face_t *face = nullptr;
    hb_font_t *font = nullptr;
    unsigned unitsPerEm = 1000;
    // In thousandths of an em.
    int ascent = 800, descent = -200, capHeight = 700;
    int box[4] = {0, -200, 1000, 800};
};

// Where a character is drawn from: a face and its glyph there.
struct GlyphPlace {
    uint16_t face = 0;
    uint32_t glyph = 0;
};

struct Faces {
    Faces() = default;
    ~Faces();
    Faces(const Faces &) = delete;
    Faces &operator=(const Faces &) = delete;

    std::vector<Face> faces;  // faces[0] sets the grid
    std::unordered_map<char32_t, GlyphPlace> places;
    double cellWidth = 0.6;   // the first face's advance, in ems

    // Where `c` is drawn from; a character no face has is drawn as U+FFFD.
    GlyphPlace place(char32_t c) const;
    // The advance of `glyph` of face `face`, in thousandths of an em.
    int advance(uint16_t face, uint32_t glyph) const;
};

// Loads the faces for every character of `page`, and U+FFFD; false with
// the reason in `error` when the first face cannot be found.
bool loadFaces(const render::CodePage &page, Faces &faces, std::string &error);

// A face's subset in one document: the characters drawn from that face,
// numbered from 1 in the order first drawn.  The number is the one-byte
// code its text uses, so a subset holds at most kSubsetSize characters and
// a face that draws more has another subset.
constexpr size_t kSubsetSize = 255;

struct UsedFace {
    uint16_t face = 0;
    uint32_t font = 0;  // the font's object number, reserved at the end
    std::vector<char32_t> characters;  // code n - 1's character
    std::vector<uint32_t> glyphs;      // code n - 1's glyph
};

// Writes the encoding every font shares: one-byte codes, each code its own
// CID.  Returns its object number.
uint32_t writeOneByteEncoding(ObjectWriter &writer);

// Writes the Type 0 font `used.font` for face `used.face` with the
// encoding `encoding`: the subset of its glyphs, their widths, CID-to-glyph
// map and ToUnicode map.  False when the subset cannot be made.
bool writeFont(ObjectWriter &writer, const Faces &faces, const UsedFace &used, uint32_t encoding);

}  // namespace zavar::pdf

#endif
