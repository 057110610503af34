// SPDX-License-Identifier: MIT
// The scoring.  Only the words that hold a byte above 127 are scored, and
// in them only the pairs of characters that hold one: the same pairs for
// every page, so their costs compare.  Each distinct word is scored once,
// times how often it occurs, in every language; a letter's language is
// the one that reads it best, allowing loans word by word.
#include "detect.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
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

}  // namespace

struct Detector::Tables {
    std::vector<render::CodePage> pages;
    // pages x languages x 256: each byte's class in that page and language,
    // as its code in the language's pair table.
    std::vector<uint8_t> codes;
    // Per language, what each code after another costs: pairCost of the
    // classes, looked up once here; the languages' tables one after another.
    std::vector<uint16_t> pairTables;
    // pages x 256 x languages: where in pairTables a byte's row begins as
    // the earlier of a pair, and its column as the later, so that a pair's
    // costs in all languages are read side by side.
    std::vector<uint32_t> rows;
    std::vector<uint8_t> columns;
    // pages x pages: the bytes, as 256 bits, whose code differs between
    // the two pages in some language.  A word without any of them costs
    // the same in both.
    std::vector<ByteSet> differ;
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
    const std::span<const Language> models = languages();
    for (const Language &language : models) {
        const unsigned codes = codeCount(language);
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
        uint32_t base = 0;
        for (size_t l = 0; l < models.size(); ++l) {
            const unsigned codes = codeCount(models[l]);
            for (unsigned b = 0; b < 256; ++b) {
                const uint8_t code = tables_->codes[p * perPage + l * 256 + b];
                tables_->rows[(p * 256 + b) * models.size() + l] = base + code * codes;
                tables_->columns[(p * 256 + b) * models.size() + l] = code;
            }
            base += codes * codes;
        }
    }
    tables_->differ.resize(pageCount * pageCount);
    for (size_t p = 0; p < pageCount; ++p)
        for (size_t q = 0; q < pageCount; ++q)
            for (size_t l = 0; l < models.size(); ++l)
                for (unsigned b = 0; b < 256; ++b)
                    if (tables_->codes[p * perPage + l * 256 + b] != tables_->codes[q * perPage + l * 256 + b])
                        tables_->differ[p * pageCount + q].add(static_cast<unsigned char>(b));
}

Detector::~Detector() = default;

std::span<const render::CodePage> Detector::pages() const { return tables_->pages; }

Detection Detector::detect(std::span<const unsigned char> text) const
{
    const std::vector<render::CodePage> &pages = tables_->pages;
    Detection result;
    if (pages.empty())
        return result;
    result.charset = pages.front().name;
    result.page = &pages.front();
    uint32_t present[256] = {};
    std::vector<Word> words = countWords(text.first(std::min(text.size(), sampleLimit)), present);
    const PairIndex pairs = indexPairs(listPairs(words));
    if (words.empty()) {
        result.candidates.push_back({result.charset, 1});
        return result;
    }

    // Pages that read every byte present alike are one reading.
    std::vector<unsigned char> bytesPresent;
    for (unsigned byte = 128; byte < 256; ++byte)
        if (present[byte] != 0)
            bytesPresent.push_back(static_cast<unsigned char>(byte));
    auto sameReading = [&](size_t a, size_t b) {
        for (unsigned char byte : bytesPresent)
            if (pages[a].points[byte] != pages[b].points[byte])
                return false;
        return true;
    };

    // Each page's cost: that of the language that reads it best, where a
    // word that another language reads better may be a loan from it, at
    // the cost of the change.  A page is scored from the page already
    // scored that it differs from least: only the words that hold a byte
    // the two code differently are scored again, and their share of each
    // language's sum exchanged.
    const std::span<const Language> models = languages();
    const size_t blocks = (models.size() + kLanes - 1) / kLanes;
    const size_t wordCount = words.size(), languageCount = models.size();
    std::vector<ByteSet> wordBytes;
    wordBytes.reserve(wordCount);
    for (const Word &word : words)
        wordBytes.push_back(bytesOf(word));
    std::vector<Lanes> pairCosts(pairs.distinct.size() * blocks);
    std::vector<size_t> pairScored(pairs.distinct.size(), SIZE_MAX);  // the page its row holds
    std::vector<Lanes> wordCosts(pages.size() * wordCount * blocks);
    std::vector<uint32_t> best(pages.size() * wordCount);
    std::vector<uint64_t> languageCosts(pages.size() * languageCount);
    std::vector<uint64_t> costs(pages.size(), UINT64_MAX);
    std::vector<size_t> scored;
    auto share = [&](size_t p, size_t w, size_t l) {
        const uint32_t cost = wordCosts[(p * wordCount + w) * blocks + l / kLanes].lane[l % kLanes];
        return uint64_t(std::min(cost, best[p * wordCount + w] + kLoanCost)) * words[w].count;
    };
    for (size_t p = 0; p < pages.size(); ++p) {
        size_t same = 0;
        while (same < p && !sameReading(same, p))
            ++same;
        if (same < p) {
            costs[p] = costs[same];
            continue;
        }
        size_t from = SIZE_MAX, fewest = wordCount;
        for (size_t q : scored) {
            const ByteSet &differ = tables_->differ[p * pages.size() + q];
            size_t changed = 0;
            for (size_t w = 0; w < wordCount; ++w)
                changed += wordBytes[w].meets(differ);
            if (changed < fewest) {
                from = q;
                fewest = changed;
            }
        }
        uint64_t *sums = &languageCosts[p * languageCount];
        if (from != SIZE_MAX)
            std::copy_n(&languageCosts[from * languageCount], languageCount, sums);
        for (size_t w = 0; w < wordCount; ++w) {
            Lanes *sum = &wordCosts[(p * wordCount + w) * blocks];
            if (from != SIZE_MAX && !wordBytes[w].meets(tables_->differ[p * pages.size() + from])) {
                std::copy_n(&wordCosts[(from * wordCount + w) * blocks], blocks, sum);
                best[p * wordCount + w] = best[from * wordCount + w];
                continue;
            }
            std::fill(sum, sum + blocks, Lanes{});
            for (uint32_t i = words[w].pairsBegin; i < words[w].pairsEnd; ++i) {
                const uint16_t at = pairs.of[i];
                Lanes *row = &pairCosts[at * blocks];
                if (pairScored[at] != p) {
                    pairScored[at] = p;
                    const unsigned earlier = pairs.distinct[at] >> 8, later = pairs.distinct[at] & 0xFF;
                    const uint32_t *first = &tables_->rows[(p * 256 + earlier) * languageCount];
                    const uint8_t *second = &tables_->columns[(p * 256 + later) * languageCount];
                    for (size_t l = 0; l < languageCount; ++l)
                        row[l / kLanes].lane[l % kLanes] = tables_->pairTables[first[l] + second[l]];
                }
                addLanes(sum, row, blocks);
            }
            uint32_t &least = best[p * wordCount + w];
            least = UINT32_MAX;
            for (size_t l = 0; l < languageCount; ++l)
                least = std::min(least, sum[l / kLanes].lane[l % kLanes]);
            for (size_t l = 0; l < languageCount; ++l)
                sums[l] += share(p, w, l) - (from != SIZE_MAX ? share(from, w, l) : 0);
        }
        costs[p] = *std::min_element(sums, sums + languageCount);
        scored.push_back(p);
    }

    // The readings, best first, each named by its first page in offered
    // order.
    std::vector<size_t> order(pages.size());
    for (size_t p = 0; p < order.size(); ++p)
        order[p] = p;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return costs[a] < costs[b]; });
    std::vector<size_t> readings;
    for (size_t p : order)
        if (std::none_of(readings.begin(), readings.end(), [&](size_t r) { return sameReading(r, p); }))
            readings.push_back(p);

    // Too close to call: of the readings within the margin of the best,
    // the first page offered wins, the default first of all.
    auto chosenReading = readings.begin();
    for (auto r = readings.begin(); r != readings.end() && costs[*r] < costs[readings.front()] + kMargin; ++r)
        if (*r < *chosenReading)
            chosenReading = r;
    std::rotate(readings.begin(), chosenReading, chosenReading + 1);
    const size_t chosen = readings.front();

    // Confidence: each reading's likelihood against all of theirs, the
    // costs being quarter bits.
    double total = 0;
    std::vector<double> weights;
    for (size_t r : readings) {
        const double bits = (double(costs[r]) - double(costs[readings.front()])) / 4;
        weights.push_back(std::exp2(-std::max(bits, 0.0)));
        total += weights.back();
    }
    for (size_t i = 0; i < readings.size(); ++i)
        result.candidates.push_back({pages[readings[i]].name, weights[i] / total});
    result.charset = pages[chosen].name;
    result.page = &pages[chosen];
    result.confidence = result.candidates.front().confidence;
    return result;
}

}  // namespace zavar::detect
