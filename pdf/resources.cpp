// SPDX-License-Identifier: MIT
// What a run's PDFs share: paper from libpaper, the faces, the sRGB
// profile and the date that SOURCE_DATE_EPOCH fixes.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <paper.h>

#include "fonts.h"
#include "pdf.h"

namespace zavar::pdf {
namespace {

// The sRGB profiles of Debian's icc-profiles-free and colord-data.
constexpr const char *kProfiles[] = {"/usr/share/color/icc/sRGB.icc", "/usr/share/color/icc/colord/sRGB.icc"};

// A profile that can be an output intent: an ICC profile (signature
// 'acsp') of an RGB space, of version 2 or 4.
bool usableProfile(const std::string &icc)
{
    return icc.size() >= 128 && icc.compare(36, 4, "acsp") == 0 && icc.compare(16, 4, "RGB ") == 0 &&
           (icc[8] == 2 || icc[8] == 4);
}

bool readProfile(std::string &icc)
{
    for (const char *path : kProfiles) {
        std::ifstream in(path, std::ios::binary);
        icc.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (usableProfile(icc))
            return true;
    }
    return false;
}

// SOURCE_DATE_EPOCH: whole seconds since 1970, as reproducible builds
// define it.
bool sourceDate(Resources &resources, std::string &error)
{
    const char *value = std::getenv("SOURCE_DATE_EPOCH");
    if (value == nullptr || *value == '\0')
        return true;
    char *end;
    errno = 0;
    const long long seconds = std::strtoll(value, &end, 10);
    // Four digits of year at most, as PDF dates hold them.
    if (*value < '0' || *value > '9' || *end != '\0' || errno != 0 || seconds > 253402300799LL) {
        error = std::string("invalid SOURCE_DATE_EPOCH '") + value + "': seconds since 1970";
        return false;
    }
    resources.fixedTime = true;
    resources.time = std::time_t(seconds);
    return true;
}

}  // namespace

bool findPaper(std::string_view name, Paper &paper, std::string &error)
{
    paperinit();
    char *system = name.empty() ? systempapername() : nullptr;
    const std::string wanted = name.empty() ? (system != nullptr ? system : "letter") : std::string(name);
    std::free(system);
    const struct paper *found = paperinfo(wanted.c_str());
    if (found != nullptr) {
        paper.name = papername(found);
        paper.width = paperpswidth(found);
        paper.height = paperpsheight(found);
    }
    paperdone();
    if (found == nullptr || paper.width <= 0 || paper.height <= 0) {
        error = "unknown paper '" + wanted + "' (libpaper's names: a4, letter, legal...)";
        return false;
    }
    return true;
}

bool validLanguage(std::string_view tag)
{
    if (tag.empty() || tag.size() > 35 || tag.front() == '-' || tag.back() == '-')
        return false;
    for (char c : tag)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
            return false;
    return true;
}

bool loadResources(const render::CodePage &page, const Paper &paper, std::string_view language,
                   Resources &resources, std::string &error)
{
    if (!validLanguage(language)) {
        error = "invalid language '" + std::string(language) + "': a tag such as en, de-CH or und";
        return false;
    }
    if (!sourceDate(resources, error))
        return false;
    auto faces = std::make_shared<Faces>();
    if (!loadFaces(page, *faces, error))
        return false;
    if (!readProfile(resources.colourProfile)) {
        error = "no sRGB colour profile (Debian's icc-profiles-free or colord-data has one)";
        return false;
    }
    resources.paper = paper;
    resources.language = language;
    resources.faces = std::move(faces);
    return true;
}

struct PageResources::Entry {
    std::mutex mutex;
    bool loaded = false;  // under mutex
    Resources resources;
};

PageResources::Entry &PageResources::entryOf(const render::CodePage &page) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::shared_ptr<Entry> &entry = pages_[std::u32string(std::begin(page.points), std::end(page.points))];
    if (entry == nullptr)
        entry = std::make_shared<Entry>();
    return *entry;
}

bool PageResources::load(const render::CodePage &first, const Paper &paper, std::string_view language,
                         std::string &error)
{
    Resources found;
    if (!loadResources(first, paper, language, found, error))
        return false;
    Entry &entry = entryOf(first);
    std::lock_guard<std::mutex> lock(entry.mutex);
    entry.resources = found;
    entry.loaded = true;
    shared_ = std::move(found);
    shared_.faces.reset();
    return true;
}

const Resources *PageResources::forPage(const render::CodePage &page, std::string &error) const
{
    // The run's lock is held only to find the page's entry: pages not yet
    // loaded are loaded side by side, each under its own lock.
    Entry &entry = entryOf(page);
    std::lock_guard<std::mutex> lock(entry.mutex);
    if (!entry.loaded) {
        auto faces = std::make_shared<Faces>();
        if (!loadFaces(page, *faces, error))
            return nullptr;
        entry.resources = shared_;
        entry.resources.faces = std::move(faces);
        entry.loaded = true;
    }
    return &entry.resources;
}

}  // namespace zavar::pdf
