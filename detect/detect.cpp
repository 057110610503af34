// SPDX-License-Identifier: MIT
// The scoring, in two stages.  The first counts the bytes above 127 by
// where they stand (beside an ASCII letter or not) and scores each page's
// reading of that count as single letters, every language side by side:
// a few thousand additions, which settle most letters.  The readings it
// leaves close go to the second, the letter pairs: only the words that
// hold a byte above 127 are scored, and in them only the pairs of
// characters that hold one: the same pairs for every page, so their costs
// compare.  Each distinct word is scored once, times how often it occurs,
// in every language; a letter's language is the one that reads it best,
// allowing loans word by word.
#include "detect.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <strings.h>

#include "model.h"

namespace zavar::detect {
namespace {

constexpr const char *kOffered[] = {"cp437", "cp850", "cp852", "cp866", "cp737", "cp857", "cp865", "cp858",
                                    "cp855", "cp860", "cp861", "cp862", "cp863", "cp869"};

// A byte's class, with kCapital set for a capital letter; kUndefined for a
// byte that the page leaves undefined, which no letter is written with.
constexpr uint8_t kCapital = 0x80;
constexpr uint8_t kUndefined = 0x7F;
constexpr uint32_t kUndefinedCost = 64;  // quarter bits
// A capital straight after a small letter: rare inside a word in any
// language, common where a misreading puts one there.
constexpr uint32_t kCapitalInsideCost = 48;

// The most distinct words scored.
constexpr size_t kWordsScored = 256;

// A word read in another language than the rest of the letter.
constexpr uint32_t kLoanCost = 32;

// A reading must beat those of the pages offered before it by this much
// (quarter bits) to be believed: a word or two does not outweigh the
// default, nor a common page a rare one.
constexpr uint64_t kMargin = 16;

bool isBoxDrawing(char32_t point) { return point >= 0x2500 && point <= 0x259F; }

const Letter *find(std::span<const Letter> letters, char32_t point)
{
    auto letter = std::lower_bound(letters.begin(), letters.end(), point,
                                   [](const Letter &l, char32_t p) { return l.point < p; });
    return letter != letters.end() && letter->point == point ? &*letter : nullptr;
}

uint8_t classify(char32_t point, const Language &language)
{
    if (point == render::replacementCharacter)
        return kUndefined;
    const Letter *letter = find(language.letters, point);
    if (letter == nullptr)
        letter = find(pageLetters(), point);
    if (letter != nullptr)
        return letter->letterClass | (letter->upper ? kCapital : 0);
    // A Latin letter in a language of other letters is foreign, not a gap.
    if (point < 0x80 && (point | 0x20) >= 'a' && (point | 0x20) <= 'z')
        return classForeign | (point < 'a' ? kCapital : 0);
    if (point < 0x80)
        return classSeparator;
    return isBoxDrawing(point) ? classBox : classSymbol;
}

// What class `later` after class `earlier` costs in `language`.
uint32_t pairCost(const Language &language, uint8_t earlier, uint8_t later)
{
    if (earlier == kUndefined || later == kUndefined)
        return kUndefinedCost;
    const uint8_t a = earlier & ~kCapital, b = later & ~kCapital;
    const bool capitalInside = (later & kCapital) && !(earlier & kCapital) && a >= classForeign;
    return language.costs[a * language.classes + b] + (capitalInside ? kCapitalInsideCost : 0);
}

// A class as a code of the language's pair table: the small letters'
// classes, then the capitals', then kUndefined.
unsigned codeCount(const Language &language) { return 2u * language.classes + 1; }

uint8_t codeOf(const Language &language, uint8_t letterClass)
{
    if (letterClass == kUndefined)
        return uint8_t(2 * language.classes);
    return uint8_t((letterClass & ~kCapital) + (letterClass & kCapital ? language.classes : 0));
}

uint8_t classOf(const Language &language, unsigned code)
{
    if (code == 2u * language.classes)
        return kUndefined;
    return uint8_t(code < language.classes ? code : (code - language.classes) | kCapital);
}

// One distinct word that holds a byte above 127: a run of such bytes and
// ASCII letters, which every page reads as the same ASCII letters or
// separators around it.  How often it occurs, and where its pairs of
// bytes that count begin and end in the list of all words' pairs.
struct Word {
    std::string_view bytes;
    uint32_t count;
    uint32_t pairsBegin = 0, pairsEnd = 0;
};

// Each word's pairs of bytes that hold one above 127 (earlier byte high),
// a space standing for the word's ends: what wordCost adds up.
std::vector<uint16_t> listPairs(std::vector<Word> &words)
{
    std::vector<uint16_t> pairs;
    for (Word &word : words) {
        word.pairsBegin = uint32_t(pairs.size());
        unsigned char before = ' ';
        for (unsigned char byte : word.bytes) {
            if ((byte | before) & 0x80)
                pairs.push_back(uint16_t(before << 8 | byte));
            before = byte;
        }
        if (before & 0x80)
            pairs.push_back(uint16_t(before << 8 | ' '));
        word.pairsEnd = uint32_t(pairs.size());
    }
    return pairs;
}

std::vector<Word> countWords(std::span<const unsigned char> text, uint32_t (&present)[256])
{
    const std::string_view all(reinterpret_cast<const char *>(text.data()), text.size());
    const unsigned char *bytes = text.data();
    const size_t size = text.size();
    auto inWord = [](unsigned char byte) { return (byte & 0x80) || ((byte | 0x20) >= 'a' && (byte | 0x20) <= 'z'); };
    std::vector<std::string_view> found;
    // Plain text goes by eight bytes at a time; each byte above 127 found
    // takes the word around it.
    size_t at = 0, wordEnd = 0;
    while (at < size) {
        uint64_t eight;
        while (at + 8 <= size && (std::memcpy(&eight, bytes + at, 8), (eight & 0x8080808080808080u) == 0))
            at += 8;
        while (at < size && !(bytes[at] & 0x80))
            ++at;
        if (at == size)
            break;
        size_t start = at;
        while (start > wordEnd && inWord(bytes[start - 1]))
            --start;
        size_t end = at;
        for (; end < size && inWord(bytes[end]); ++end)
            present[bytes[end]] += bytes[end] >> 7;
        found.push_back(all.substr(start, end - start));
        at = wordEnd = end;
    }
    std::sort(found.begin(), found.end());
    std::vector<Word> words;
    for (std::string_view word : found) {
        if (words.empty() || words.back().bytes != word)
            words.push_back({word, 0});
        ++words.back().count;
    }
    // The most frequent ones tell, and with them one word for each byte
    // they lack, which may be the one that tells pages apart: the rest
    // would only cost time.
    if (words.size() > kWordsScored) {
        std::stable_sort(words.begin(), words.end(), [](const Word &a, const Word &b) { return a.count > b.count; });
        bool covered[256] = {};
        size_t kept = 0;
        for (size_t w = 0; w < words.size(); ++w) {
            bool adds = false;
            for (unsigned char byte : words[w].bytes)
                adds |= (byte & 0x80) && !covered[byte];
            if (w >= kWordsScored && !adds)
                continue;
            for (unsigned char byte : words[w].bytes)
                covered[byte] = true;
            words[kept++] = words[w];
        }
        words.resize(kept);
    }
    return words;
}

// The words' pairs as indices into the list of the distinct ones, which
// are scored once per page and language.
struct PairIndex {
    std::vector<uint16_t> distinct;
    std::vector<uint16_t> of;  // for each pair of listPairs, its index in `distinct`
};

PairIndex indexPairs(const std::vector<uint16_t> &pairs)
{
    // The pairs present, as bits: a pair's index is the number of those
    // below it.
    std::vector<uint64_t> present(65536 / 64);
    for (uint16_t pair : pairs)
        present[pair >> 6] |= uint64_t(1) << (pair & 63);
    std::vector<uint32_t> below(present.size());
    PairIndex index;
    for (size_t w = 0; w < present.size(); ++w) {
        below[w] = uint32_t(index.distinct.size());
        for (uint64_t bits = present[w]; bits != 0; bits &= bits - 1)
            index.distinct.push_back(uint16_t(w * 64 + std::countr_zero(bits)));
    }
    index.of.reserve(pairs.size());
    for (uint16_t pair : pairs) {
        const uint64_t lower = present[pair >> 6] & ((uint64_t(1) << (pair & 63)) - 1);
        index.of.push_back(uint16_t(below[pair >> 6] + std::popcount(lower)));
    }
    return index;
}

// The languages are scored side by side, kLanes at a time: a word's costs
// in all of them are sums of rows of pair costs, which the compiler adds
// as vectors.
constexpr size_t kLanes = 8;
struct Lanes {
    uint32_t lane[kLanes];
};

void addLanes(Lanes *sum, const Lanes *add, size_t blocks)
{
    for (size_t b = 0; b < blocks; ++b)
        for (size_t k = 0; k < kLanes; ++k)
            sum[b].lane[k] += add[b].lane[k];
}

// A set of byte values.
struct ByteSet {
    uint64_t bits[4] = {};
    void add(unsigned char byte) { bits[byte >> 6] |= uint64_t(1) << (byte & 63); }
    bool meets(const ByteSet &other) const
    {
        return ((bits[0] & other.bits[0]) | (bits[1] & other.bits[1]) | (bits[2] & other.bits[2]) |
                (bits[3] & other.bits[3])) != 0;
    }
};

// The bytes whose codes a word's cost depends on: its own, and the space
// that stands for its ends.
ByteSet bytesOf(const Word &word)
{
    ByteSet set;
    set.add(' ');
    for (unsigned char byte : word.bytes)
        set.add(byte);
    return set;
}

// Where a byte above 127 stands: apart from ASCII letters (among other
// such bytes, spaces, figures), beside one, or straight after a small
// one, where a capital is a misreading.
enum Place : uint8_t { kApart, kBeside, kAfterSmall, kPlaces };

// What no letter costs alone, in quarter bits: box drawing in its runs and
// lines, a symbol between spaces and figures, and either inside a word.
constexpr uint16_t kBoxApart = 2, kSymbolApart = 24, kBoxBeside = 76, kSymbolBeside = 60;
// A capital: rarer than its small letter.
constexpr uint16_t kCapitalAlone = 8;

// A reading that the single letters leave within this much (quarter bits)
// of the best goes on to the pairs; farther behind, the pairs have never
// been seen to turn it round.
constexpr uint64_t kClose = 96;

// The most languages scored side by side: the width of a row of single
// costs.
constexpr size_t kMostLanguages = 24;

// The languages that read a page best alone, in which it is read again to
// tell how well it reads.
constexpr size_t kTried = 3;

// 0 for a byte that is no ASCII letter, 1 for a small one, 2 a capital.
unsigned letterKind(unsigned char byte)
{
    return unsigned(byte - 'a') < 26u ? 1 : unsigned(byte - 'A') < 26u ? 2 : 0;
}

// A byte's place by the kinds of the bytes before and after it.
constexpr Place kPlaceOf[3][3] = {
    {kApart, kBeside, kBeside}, {kAfterSmall, kAfterSmall, kAfterSmall}, {kBeside, kBeside, kBeside}};

// What a byte of `letterClass` costs alone, apart from ASCII letters.
uint16_t singleCost(const Language &language, uint8_t letterClass)
{
    if (letterClass == kUndefined)
        return kUndefinedCost;
    const uint8_t base = letterClass & ~kCapital;
    if (base == classBox)
        return kBoxApart;
    if (base < classForeign)
        return kSymbolApart;
    return uint16_t(language.single[base] + (letterClass & kCapital ? kCapitalAlone : 0));
}

// What it costs more where it stands: the same in every language.
uint16_t placeCost(uint8_t letterClass, Place place)
{
    if (place == kApart || letterClass == kUndefined)
        return 0;
    const uint8_t base = letterClass & ~kCapital;
    if (base == classBox)
        return kBoxBeside - kBoxApart;
    if (base < classForeign)
        return kSymbolBeside - kSymbolApart;
    return letterClass & kCapital && place == kAfterSmall ? kCapitalInsideCost : 0;
}

// The sample's bytes above 127: how many of each, and how many of each
// where it stands.
struct Counts {
    uint32_t byPlace[kPlaces][128] = {};
    uint32_t count[128] = {};
    uint8_t bytes[128];  // those present, less 128
    size_t size = 0;
    ByteSet present;
    // Where the first of them stand, so that the fit need not look for
    // them again.
    static constexpr size_t kPlacesKept = 1024;
    uint32_t at[kPlacesKept];
    size_t kept = 0;
};

// Calls `fn` with the place of each byte above 127 in `text`, in order,
// until it returns false.  Plain text goes by 32 bytes at a time, a block
// that holds such bytes by eight, each taken by its bit.
template <typename Fn>
void forEachHigh(std::span<const unsigned char> text, Fn fn)
{
    const unsigned char *bytes = text.data();
    const size_t size = text.size();
    constexpr uint64_t kHigh = 0x8080808080808080u;
    size_t at = 0;
    while (at + 32 <= size) {
        uint64_t words[4];
        std::memcpy(words, bytes + at, 32);
        if (((words[0] | words[1] | words[2] | words[3]) & kHigh) == 0) {
            at += 32;
            continue;
        }
        for (uint64_t eight : words) {
            for (eight &= kHigh; eight != 0;) {
                size_t byte;
                if constexpr (std::endian::native == std::endian::little) {
                    byte = size_t(std::countr_zero(eight) / 8);
                    eight &= eight - 1;
                } else {
                    const int first = std::countl_zero(eight);
                    byte = size_t(first / 8);
                    eight &= ~(uint64_t(1) << (63 - first));
                }
                if (!fn(at + byte))
                    return;
            }
            at += 8;
        }
    }
    for (; at < size; ++at)
        if ((bytes[at] & 0x80) && !fn(at))
            return;
}

// The places of the first bytes above 127 are kept only where the fit
// will read them (`keepPlaces`).
void countBytes(std::span<const unsigned char> text, Counts &counts, bool keepPlaces)
{
    const unsigned char *bytes = text.data();
    const size_t size = text.size();
    const size_t placesKept = keepPlaces ? Counts::kPlacesKept : 0;
    forEachHigh(text, [&](size_t at) {
        const unsigned before = at > 0 ? letterKind(bytes[at - 1]) : 0u;
        const unsigned after = at + 1 < size ? letterKind(bytes[at + 1]) : 0u;
        ++counts.byPlace[kPlaceOf[before][after]][bytes[at] - 128];
        if (counts.kept < placesKept)
            counts.at[counts.kept++] = uint32_t(at);
        return true;
    });
    for (unsigned byte = 0; byte < 128; ++byte) {
        counts.count[byte] = counts.byPlace[kApart][byte] + counts.byPlace[kBeside][byte] +
                             counts.byPlace[kAfterSmall][byte];
        if (counts.count[byte] != 0) {
            counts.bytes[counts.size++] = uint8_t(byte);
            counts.present.add(static_cast<unsigned char>(byte + 128));
        }
    }
}

}  // namespace

struct Detector::Tables {
    std::vector<render::CodePage> pages;
    // pages x languages x 256: each byte's class in that page and language,
    // as its code in the language's pair table.
    std::vector<uint8_t> codes;
    // Per language, what each code after another costs: pairCost of the
    // classes, looked up once here; the languages' tables one after another,
    // each beginning at its pairBase.
    std::vector<uint16_t> pairTables;
    std::vector<uint32_t> pairBase;
    // pages x 256 x languages: where in pairTables a byte's row begins as
    // the earlier of a pair, and its column as the later, so that a pair's
    // costs in all languages are read side by side.
    std::vector<uint32_t> rows;
    std::vector<uint8_t> columns;
    // pages x pages: the bytes, as 256 bits, whose code differs between
    // the two pages in some language.  A word without any of them costs
    // the same in both.
    std::vector<ByteSet> differ;
    // pages x pages: the bytes the two pages read as different characters.
    std::vector<ByteSet> readOtherwise;
    // What each character of the pages' upper halves costs alone in each
    // language, apart from ASCII letters: a row of kMostLanguages (the
    // last ones unused) per character, one for all the pages that hold it,
    // so that a letter's rows are few; pages x 128: the row of each byte
    // above 127.  pages x places x 128: what it costs more where it stands.
    std::vector<int16_t> single;
    std::vector<uint16_t> singleRow;
    std::vector<uint8_t> placed;

    std::vector<uint64_t> pairCosts(std::span<const unsigned char> text, std::span<const size_t> scoring) const;
    double reads(std::span<const unsigned char> text, const Counts &counted, size_t page,
                 std::span<const size_t> tried) const;
};

std::span<const char *const> offeredPages() { return kOffered; }

Detector::Detector(std::span<const render::BuiltInCodePage> builtIn) : tables_(std::make_unique<Tables>())
{
    for (const char *name : kOffered) {
        render::CodePage page;
        std::string error;
        if (render::loadCodePage(name, page, error, builtIn))
            tables_->pages.push_back(std::move(page));
    }
    std::span<const Language> models = languages();
    models = models.first(std::min(models.size(), kMostLanguages));
    for (const Language &language : models) {
        const unsigned codes = codeCount(language);
        tables_->pairBase.push_back(uint32_t(tables_->pairTables.size()));
        for (unsigned a = 0; a < codes; ++a)
            for (unsigned b = 0; b < codes; ++b)
                tables_->pairTables.push_back(
                    uint16_t(pairCost(language, classOf(language, a), classOf(language, b))));
    }
    tables_->codes.resize(tables_->pages.size() * models.size() * 256);
    uint8_t *to = tables_->codes.data();
    for (const render::CodePage &page : tables_->pages)
        for (const Language &language : models)
            for (unsigned b = 0; b < 256; ++b)
                *to++ = codeOf(language, classify(page.points[b], language));
    const size_t pageCount = tables_->pages.size(), perPage = models.size() * 256;
    tables_->rows.resize(pageCount * perPage);
    tables_->columns.resize(pageCount * perPage);
    for (size_t p = 0; p < pageCount; ++p) {
        for (size_t l = 0; l < models.size(); ++l) {
            const unsigned codes = codeCount(models[l]);
            for (unsigned b = 0; b < 256; ++b) {
                const uint8_t code = tables_->codes[p * perPage + l * 256 + b];
                tables_->rows[(p * 256 + b) * models.size() + l] = tables_->pairBase[l] + code * codes;
                tables_->columns[(p * 256 + b) * models.size() + l] = code;
            }
        }
    }
    tables_->differ.resize(pageCount * pageCount);
    tables_->readOtherwise.resize(pageCount * pageCount);
    for (size_t p = 0; p < pageCount; ++p)
        for (size_t q = 0; q < pageCount; ++q)
            for (unsigned b = 0; b < 256; ++b) {
                if (tables_->pages[p].points[b] != tables_->pages[q].points[b])
                    tables_->readOtherwise[p * pageCount + q].add(static_cast<unsigned char>(b));
                // The codes of a byte in all languages are its row of `columns`.
                if (std::memcmp(&tables_->columns[(p * 256 + b) * models.size()],
                                &tables_->columns[(q * 256 + b) * models.size()], models.size()) != 0)
                    tables_->differ[p * pageCount + q].add(static_cast<unsigned char>(b));
            }
    std::vector<char32_t> points;
    for (const render::CodePage &page : tables_->pages)
        points.insert(points.end(), page.points + 128, page.points + 256);
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    tables_->single.resize(points.size() * kMostLanguages);
    for (size_t i = 0; i < points.size(); ++i)
        for (size_t l = 0; l < models.size(); ++l)
            tables_->single[i * kMostLanguages + l] = int16_t(singleCost(models[l], classify(points[i], models[l])));
    tables_->singleRow.resize(pageCount * 128);
    tables_->placed.resize(pageCount * kPlaces * 128);
    for (size_t p = 0; p < pageCount; ++p)
        for (unsigned b = 0; b < 128; ++b) {
            const char32_t point = tables_->pages[p].points[b + 128];
            tables_->singleRow[p * 128 + b] =
                uint16_t(std::lower_bound(points.begin(), points.end(), point) - points.begin());
            for (uint8_t place = 0; place < kPlaces; ++place)
                tables_->placed[(p * kPlaces + place) * 128 + b] =
                    uint8_t(placeCost(classify(point, models.front()), Place(place)));
        }
}

Detector::~Detector() = default;

std::span<const render::CodePage> Detector::pages() const { return tables_->pages; }

// The second stage: each page of `scoring` by the letter pairs, in the
// order given.  Each page's cost is that of the language that reads it
// best, where a word that another language reads better may be a loan
// from it, at the cost of the change.  A page is scored from the page
// already scored that it differs from least: only the words that hold a
// byte the two code differently are scored again, and their share of each
// language's sum exchanged.
std::vector<uint64_t> Detector::Tables::pairCosts(std::span<const unsigned char> text,
                                                  std::span<const size_t> scoring) const
{
    uint32_t present[256] = {};
    std::vector<Word> words = countWords(text, present);
    const PairIndex pairs = indexPairs(listPairs(words));
    const size_t languageCount = pairBase.size(), pageCount = this->pages.size();
    const size_t blocks = (languageCount + kLanes - 1) / kLanes;
    const size_t wordCount = words.size(), scoringCount = scoring.size();
    std::vector<ByteSet> wordBytes;
    wordBytes.reserve(wordCount);
    for (const Word &word : words)
        wordBytes.push_back(bytesOf(word));
    std::vector<Lanes> pairLanes(pairs.distinct.size() * blocks);
    std::vector<size_t> pairScored(pairs.distinct.size(), SIZE_MAX);  // the page its row holds
    std::vector<Lanes> wordCosts(scoringCount * wordCount * blocks);
    std::vector<uint32_t> best(scoringCount * wordCount);
    std::vector<uint64_t> languageCosts(scoringCount * languageCount);
    std::vector<uint64_t> costs(scoringCount, UINT64_MAX);
    // s and t below are places in `scoring`.
    auto share = [&](size_t s, size_t w, size_t l) {
        const uint32_t cost = wordCosts[(s * wordCount + w) * blocks + l / kLanes].lane[l % kLanes];
        return uint64_t(std::min(cost, best[s * wordCount + w] + kLoanCost)) * words[w].count;
    };
    for (size_t s = 0; s < scoringCount; ++s) {
        const size_t p = scoring[s];
        size_t from = SIZE_MAX, fewest = wordCount;
        for (size_t t = 0; t < s; ++t) {
            const ByteSet &bytes = differ[p * pageCount + scoring[t]];
            size_t changed = 0;
            for (size_t w = 0; w < wordCount; ++w)
                changed += wordBytes[w].meets(bytes);
            if (changed < fewest) {
                from = t;
                fewest = changed;
            }
        }
        uint64_t *sums = &languageCosts[s * languageCount];
        if (from != SIZE_MAX)
            std::copy_n(&languageCosts[from * languageCount], languageCount, sums);
        for (size_t w = 0; w < wordCount; ++w) {
            Lanes *sum = &wordCosts[(s * wordCount + w) * blocks];
            if (from != SIZE_MAX && !wordBytes[w].meets(differ[p * pageCount + scoring[from]])) {
                std::copy_n(&wordCosts[(from * wordCount + w) * blocks], blocks, sum);
                best[s * wordCount + w] = best[from * wordCount + w];
                continue;
            }
            std::fill(sum, sum + blocks, Lanes{});
            for (uint32_t i = words[w].pairsBegin; i < words[w].pairsEnd; ++i) {
                const uint16_t at = pairs.of[i];
                Lanes *row = &pairLanes[at * blocks];
                if (pairScored[at] != p) {
                    pairScored[at] = p;
                    const unsigned earlier = pairs.distinct[at] >> 8, later = pairs.distinct[at] & 0xFF;
                    const uint32_t *first = &rows[(p * 256 + earlier) * languageCount];
                    const uint8_t *second = &columns[(p * 256 + later) * languageCount];
                    for (size_t l = 0; l < languageCount; ++l)
                        row[l / kLanes].lane[l % kLanes] = pairTables[first[l] + second[l]];
                }
                addLanes(sum, row, blocks);
            }
            uint32_t &least = best[s * wordCount + w];
            least = UINT32_MAX;
            for (size_t l = 0; l < languageCount; ++l)
                least = std::min(least, sum[l / kLanes].lane[l % kLanes]);
            for (size_t l = 0; l < languageCount; ++l)
                sums[l] += share(s, w, l) - (from != SIZE_MAX ? share(from, w, l) : 0);
        }
        costs[s] = *std::min_element(sums, sums + languageCount);
    }
    return costs;
}

// How well `page` reads `text`, from 0 (no better than bytes at random)
// to 1: the pairs that hold a byte above 127 against what such a pair
// costs in a language's own words, each word in the language of `tried`
// that reads it best; box drawing left out (no language's words hold it).
// Each pair that reads as well as the language's own counts kSlack
// quarter bits for the reading being text; each that reads worse than
// that by more, against.  The first kPairsRead of them tell.
double Detector::Tables::reads(std::span<const unsigned char> text, const Counts &counted, size_t page,
                               std::span<const size_t> tried) const
{
    // Per pair, quarter bits; and how much of what each counts is
    // evidence, the pairs of one text being no independent draws.
    constexpr double kSlack = 8, kWeight = 0.25;
    // A byte above 127 that is no letter of the language: letters it does
    // not know are cheap to follow each other, but no text of its own.
    constexpr uint32_t kStranger = 16;
    // The most a pair's measure is: a language whose letters beyond ASCII
    // are loans (English é) reads them dearly, and sets no measure above
    // what its neighbours' own letters cost.
    constexpr uint32_t kMostOwnCost = 24;
    // Enough pairs to tell; the rest would only cost time.
    constexpr uint64_t kPairsRead = 256;
    // Box drawing alone tells that the page draws boxes there, not which
    // language's page it is.
    constexpr double kBoxAlone = 0.25;
    const size_t languageCount = pairBase.size(), triedCount = std::min(tried.size(), kTried);
    const uint8_t *code[kTried];
    const uint16_t *cost[kTried];
    unsigned width[kTried];
    uint32_t own[kTried];
    for (size_t k = 0; k < triedCount; ++k) {
        const Language &model = languages()[tried[k]];
        code[k] = &codes[(page * languageCount + tried[k]) * 256];
        cost[k] = &pairTables[pairBase[tried[k]]];
        width[k] = codeCount(model);
        own[k] = std::min<uint32_t>(model.ownPairCost, kMostOwnCost);
    }
    auto stranger = [&](size_t k, unsigned char byte) {
        const unsigned c = code[k][byte], classes = width[k] / 2;
        return (byte & 0x80) && (c == 2 * classes || (c < classes ? c : c - classes) < classFirstLetter);
    };
    // A Latin letter in a language of other letters, beside one of them:
    // a letter the page lacks, typed as the Latin one that looks like it
    // (Ukrainian і in code page 866).  Its pairs tell neither way.
    auto standIn = [&](size_t k, unsigned char byte) {
        const unsigned c = code[k][byte], classes = width[k] / 2;
        return letterKind(byte) != 0 && (c < classes ? c : c - classes) == classForeign;
    };
    const unsigned char *bytes = text.data();
    const size_t size = text.size();
    uint64_t word[kTried] = {}, wordPairs = 0, sum = 0, expected = 0, pairs = 0;
    auto endWord = [&] {
        if (wordPairs == 0)
            return;
        const size_t best = size_t(std::min_element(word, word + triedCount) - word);
        sum += word[best];
        expected += wordPairs * own[best];
        pairs += wordPairs;
        wordPairs = 0;
        std::fill(word, word + triedCount, 0);
    };
    auto pair = [&](unsigned char earlier, unsigned char later) {
        if (code[0][earlier] == classBox || code[0][later] == classBox)
            return;
        for (size_t k = 0; k < triedCount; ++k)
            word[k] += standIn(k, earlier) || standIn(k, later)
                           ? own[k] + uint32_t(kSlack)
                           : cost[k][code[k][earlier] * width[k] + code[k][later]] +
                                 (stranger(k, earlier) || stranger(k, later) ? kStranger : 0);
        ++wordPairs;
    };
    size_t last = SIZE_MAX;  // the last byte above 127 scored
    auto visit = [&](size_t at) {
        if (code[0][bytes[at]] == classBox)
            return true;
        // The same word as the last one where only ASCII letters lie between.
        bool same = last != SIZE_MAX;
        for (size_t between = last + 1; same && between < at; ++between)
            same = letterKind(bytes[between]) != 0;
        if (!same) {
            endWord();
            if (pairs >= kPairsRead)
                return false;
        }
        const unsigned char before = at > 0 ? bytes[at - 1] : ' ', after = at + 1 < size ? bytes[at + 1] : ' ';
        pair(before, bytes[at]);
        if (!(after & 0x80))
            pair(bytes[at], after);
        last = at;
        return true;
    };
    // Those the count kept first, then, if they did not do, the rest.
    bool going = true;
    for (size_t i = 0; i < counted.kept && going; ++i)
        going = visit(counted.at[i]);
    if (going && counted.kept == Counts::kPlacesKept) {
        const size_t from = counted.at[counted.kept - 1] + 1;
        forEachHigh(text.subspan(from), [&](size_t at) { return visit(from + at); });
    }
    endWord();
    if (pairs == 0)
        return kBoxAlone;
    const double excess = (double(sum) - double(expected) - double(pairs) * kSlack) / 4 * kWeight;
    return 1 / (1 + std::exp2(std::min(excess, 1000.0)));
}

Detection Detector::detect(std::span<const unsigned char> text, Answer answer) const
{
    const std::vector<render::CodePage> &pages = tables_->pages;
    Detection result;
    if (pages.empty())
        return result;
    result.charset = pages.front().name;
    result.page = &pages.front();
    text = text.first(std::min(text.size(), sampleLimit));
    Counts counts;
    countBytes(text, counts, answer == Answer::confidence);
    if (counts.size == 0) {
        if (answer == Answer::confidence)
            result.candidates.push_back({result.charset, 1});
        else
            result.confidence = std::nan("");
        return result;
    }

    // The distinct readings, each by its first page offered.
    const size_t pageCount = pages.size(), languageCount = tables_->pairBase.size();
    size_t readings[std::size(kOffered)], readingCount = 0;
    for (size_t p = 0; p < pageCount; ++p)
        if (std::none_of(readings, readings + readingCount, [&](size_t r) {
                return !counts.present.meets(tables_->readOtherwise[r * pageCount + p]);
            }))
            readings[readingCount++] = p;

    // The first stage: each reading's single letters in every language.
    uint64_t alone[std::size(kOffered)];
    int32_t languageSums[std::size(kOffered)][kMostLanguages] = {};
    for (size_t r = 0; r < readingCount; ++r) {
        const size_t p = readings[r];
        int32_t *sums = languageSums[r];
        uint64_t placed = 0;
        for (size_t i = 0; i < counts.size; ++i) {
            const unsigned byte = counts.bytes[i];
            const int16_t *row = &tables_->single[tables_->singleRow[p * 128 + byte] * kMostLanguages];
            // Sixteen bits times sixteen, which vector units multiply
            // without widening first.
            for (uint32_t left = counts.count[byte]; left != 0;) {
                const int16_t times = int16_t(std::min<uint32_t>(left, INT16_MAX));
                for (size_t l = 0; l < kMostLanguages; ++l)
                    sums[l] += int32_t(times) * int32_t(row[l]);
                left -= uint32_t(times);
            }
            for (size_t place = kBeside; place < kPlaces; ++place)
                placed += uint64_t(counts.byPlace[place][byte]) * tables_->placed[(p * kPlaces + place) * 128 + byte];
        }
        alone[r] = uint64_t(*std::min_element(sums, sums + languageCount)) + placed;
    }
    const uint64_t leastAlone = *std::min_element(alone, alone + readingCount);

    // The close readings, scored again by their pairs: the rest stay
    // behind, in the order of the first stage.
    size_t order[std::size(kOffered)], close = 0;
    for (size_t r = 0; r < readingCount; ++r)
        if (alone[r] <= leastAlone + kClose)
            order[close++] = r;
    for (size_t r = 0, far = close; r < readingCount; ++r)
        if (alone[r] > leastAlone + kClose)
            order[far++] = r;
    std::stable_sort(order + close, order + readingCount, [&](size_t a, size_t b) { return alone[a] < alone[b]; });
    uint64_t cost[std::size(kOffered)];
    for (size_t r = 0; r < readingCount; ++r)
        cost[r] = alone[r];
    if (close > 1) {
        size_t scoring[std::size(kOffered)];
        for (size_t i = 0; i < close; ++i)
            scoring[i] = readings[order[i]];
        const std::vector<uint64_t> paired = tables_->pairCosts(text, {scoring, close});
        for (size_t i = 0; i < close; ++i)
            cost[order[i]] = paired[i];
        std::stable_sort(order, order + close, [&](size_t a, size_t b) { return cost[a] < cost[b]; });
        // Too close to call: of the readings within the margin of the
        // best, the first page offered wins, the default first of all.
        size_t *chosen = order;
        for (size_t *r = order; r != order + close && cost[*r] < cost[order[0]] + kMargin; ++r)
            if (readings[*r] < readings[*chosen])
                chosen = r;
        std::rotate(order, chosen, chosen + 1);
    }
    const size_t chosen = readings[order[0]];
    result.charset = pages[chosen].name;
    result.page = &pages[chosen];
    if (answer == Answer::page) {
        result.confidence = std::nan("");
        return result;
    }

    // Each reading's likelihood against all of theirs, the costs being
    // quarter bits: the close ones by their pairs, the rest, far behind,
    // by their single letters.
    double weight[std::size(kOffered)], total = 0;
    for (size_t i = 0; i < readingCount; ++i) {
        const size_t r = order[i];
        const double bits = i < close ? (double(cost[r]) - double(cost[order[0]])) / 4
                                      : (double(alone[r]) - double(leastAlone)) / 4;
        weight[i] = std::exp2(-std::max(bits, 0.0));
        if (i >= close && i > 0)  // behind every close one, whatever the pairs made of those
            weight[i] = std::min(weight[i], weight[i - 1]);
        total += weight[i];
    }
    // How sure: that share, times how well the chosen page reads the text
    // in the languages that read it best alone; sure where every page
    // reads it alike.
    size_t tried[kMostLanguages];
    std::iota(tried, tried + languageCount, size_t(0));
    const int32_t *sums = languageSums[order[0]];
    const size_t triedCount = std::min(kTried, languageCount);
    std::partial_sort(tried, tried + triedCount, tried + languageCount,
                      [&](size_t a, size_t b) { return sums[a] < sums[b]; });
    const double reads = readingCount == 1 ? 1 : tables_->reads(text, counts, chosen, {tried, triedCount});
    for (size_t i = 0; i < readingCount; ++i)
        result.candidates.push_back({pages[readings[order[i]]].name, weight[i] / total * reads});
    result.confidence = result.candidates.front().confidence;
    return result;
}

}  // namespace zavar::detect
