// SPDX-License-Identifier: MIT
// Find in the whole letter: the letter rendered as text a page at a time,
// each page searched as it comes, counting the matches on every page that
// has any.  To ignore case the code page's own characters are lowered
// before rendering, so the search is a plain byte search of UTF-8; the
// page finds a match's place again in the text it shows, lowered alike.
#include <emscripten/emscripten.h>

#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "code_pages.h"
#include "render.h"
#include "window_file.h"

using namespace zavar::render;

namespace {

// The lower case of one code point, as the JavaScript side lowers the text
// it searches for (one code point for one, else the point unchanged).
EM_JS(uint32_t, lowerCase, (uint32_t point), { return Module.zavarLowerCase(point); });

// Non-overlapping occurrences of `needle` in `text`.
uint32_t occurrences(std::string_view text, std::string_view needle)
{
    uint32_t count = 0;
    for (size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

}  // namespace

struct Finder {
    Finder(zavar::web::WindowFilePtr file, const char *needle, uint32_t pageLines)
        : file(std::move(file)), needle(needle)
    {
        options.page = 1;
        options.pageLines = pageLines;
        options.codePage = &codePage;
    }

    zavar::web::WindowFilePtr file;  // first: the renderer goes before it
    std::string needle;
    CodePage codePage;
    Options options;
    std::string output;
    StringSink sink{output};
    std::optional<Renderer> renderer;
    bool codePageLoaded = false;
    uint32_t pagesRead = 0;
    std::vector<uint32_t> pagesFound;  // page number, then its matches, for each page with any
};

extern "C" {

// A search for UTF-8 `needle` (lowered already when `ignoreCase`) in file
// `source` of `size` bytes, read in `charset` with pages of `pageLines`
// lines.  Null when no memory is left.
EMSCRIPTEN_KEEPALIVE Finder *zavar_find_new(int32_t source, uint32_t size, const char *charset, uint32_t pageLines,
                                            const char *needle, int32_t ignoreCase)
{
    zavar::web::WindowFilePtr file = zavar::web::newWindowFile(source, size);
    if (file == nullptr)
        return nullptr;
    auto *f = new (std::nothrow) Finder(std::move(file), needle, pageLines);
    if (f == nullptr)
        return nullptr;
    Given given;
    given.charset = charset;
    given.pageLines = pageLines;
    Settings settings;
    f->codePageLoaded = !zavar::web::settle(given, settings);
    f->codePage = settings.codePage;
    if (f->codePageLoaded && ignoreCase)
        for (char32_t &point : f->codePage.points)
            point = lowerCase(point);
    return f;
}

// Reads the letter's header: 1 when the search can begin, 0 when the
// letter or its character set cannot be read so, -1 when the file failed.
EMSCRIPTEN_KEEPALIVE int32_t zavar_find_open(Finder *f)
{
    if (!f->codePageLoaded || f->needle.empty())
        return 0;
    f->renderer.emplace(zavar::web::filterEntryPoints(), f->options, f->sink);
    const Status status = f->renderer->open(f->file.get());
    if (zavar::web::windowFileFailed(f->file.get()))
        return -1;
    return status == Status::done ? 1 : 0;
}

// Searches up to `pages` more pages: 1 when more follow, 0 at the end of
// the letter, -1 when the file failed.
EMSCRIPTEN_KEEPALIVE int32_t zavar_find_step(Finder *f, uint32_t pages)
{
    for (uint32_t i = 0; i < pages; ++i) {
        const bool more = f->renderer->readPage(true);
        ++f->pagesRead;
        if (const uint32_t count = occurrences(f->output, f->needle)) {
            f->pagesFound.push_back(f->pagesRead);
            f->pagesFound.push_back(count);
        }
        f->output.clear();
        if (zavar::web::windowFileFailed(f->file.get()))
            return -1;
        if (!more)
            return 0;
    }
    return 1;
}

EMSCRIPTEN_KEEPALIVE uint32_t zavar_find_pages_read(const Finder *f) { return f->pagesRead; }
EMSCRIPTEN_KEEPALIVE uint32_t zavar_find_position(const Finder *f) { return f->renderer->tell(); }

// The pages with matches so far, as pairs of numbers: page, matches.
EMSCRIPTEN_KEEPALIVE const uint32_t *zavar_find_found(const Finder *f) { return f->pagesFound.data(); }
EMSCRIPTEN_KEEPALIVE uint32_t zavar_find_found_size(const Finder *f) { return uint32_t(f->pagesFound.size()); }

EMSCRIPTEN_KEEPALIVE void zavar_find_delete(Finder *f) { delete f; }

}  // extern "C"
