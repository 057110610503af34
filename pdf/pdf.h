// SPDX-License-Identifier: MIT
// The archival rendition: a tagged PDF/A-2 (level A) written beside the
// renderer from the lines it produces, sheet by sheet as the letter is
// read, so memory stays bounded whatever the letter's length.  Every
// native host (the viewer, its batch, Python, the cluster) writes PDFs
// through renderPdf, so their bytes cannot drift apart.
#ifndef ZAVAR_PDF_PDF_H
#define ZAVAR_PDF_PDF_H

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "render.h"

namespace zavar::pdf {

// A sheet's size in points (1/72 inch).
struct Paper {
    std::string name;
    double width = 612;
    double height = 792;
};

// The paper `name` as libpaper knows it ("a4", "letter", ...), or the
// system's default (PAPERSIZE, /etc/papersize) when `name` is empty.
// False with a message naming it in `error` when libpaper does not know it.
bool findPaper(std::string_view name, Paper &paper, std::string &error);

// Whether `tag` can be the document's language: letters, digits and
// hyphens as a language tag holds them ("en", "de-CH", "und").
bool validLanguage(std::string_view tag);

struct Faces;  // the fonts found for one code page

// What a PDF needs beyond the letter, found once for a run and shared by
// all its documents (read-only, so threads may share it).
struct Resources {
    Paper paper;
    std::string language = "und";
    std::shared_ptr<const Faces> faces;
    std::string colourProfile;  // the sRGB ICC profile's bytes
    bool fixedTime = false;     // SOURCE_DATE_EPOCH was set: every document
    std::time_t time = 0;       // is dated then, else by its letter's file
};

// Finds the fonts that draw every character of `page`, the colour profile
// and SOURCE_DATE_EPOCH; false with the reason in `error` when a font or
// the profile is missing or SOURCE_DATE_EPOCH holds no number of seconds.
bool loadResources(const render::CodePage &page, const Paper &paper, std::string_view language,
                   Resources &resources, std::string &error);

// The resources of a run's PDFs in every code page its letters are in:
// the paper, language, profile and date found once, and each page's faces
// found when a letter first needs them, then kept for the run.  Any number
// of threads may ask at once: each page's fonts are looked up once, and
// two pages' at the same time.
class PageResources {
public:
    // Finds what every page shares and the resources of `first`, the page
    // named (or the one detection starts from), as loadResources does.
    bool load(const render::CodePage &first, const Paper &paper, std::string_view language, std::string &error);
    // The resources of `page`, made on its first use; null, with the
    // reason in `error`, when its fonts cannot be found (asked again next
    // time).
    const Resources *forPage(const render::CodePage &page, std::string &error) const;

private:
    struct Entry;
    // Keyed by the page's characters: the faces depend on nothing else.
    Entry &entryOf(const render::CodePage &page) const;

    Resources shared_;  // without faces
    mutable std::mutex mutex_;
    mutable std::map<std::u32string, std::shared_ptr<Entry>> pages_;
};

// The letter a PDF is made of, as its host knows it.
struct Letter {
    HostFile *host = nullptr;
    std::time_t modified = -1;  // its file's modification time; -1: none
    // Whether the host's reading ended early for a failure, which the
    // filter takes for the end of the input.
    std::function<bool()> readFailed;
};

// Renders `letter` as a PDF into `out`, as `options` say (page, page
// lines, title; the code page the resources were loaded for).  It is dated
// by the resources' time, else by the letter's modification time, else
// now.  Nothing is written for a file that is no letter, nor the
// document's end after a failed read.
render::Status renderPdf(const render::EntryPoints &filter, const Letter &letter, const render::Options &options,
                         const Resources &resources, render::Sink &out);

}  // namespace zavar::pdf

#endif
