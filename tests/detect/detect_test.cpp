// SPDX-License-Identifier: MIT
// The code-page detector on text bytes: sentences of each kind of page,
// plain text, too little text, box drawing alone, the sample's bound and
// what a detection reports.
#include <cerrno>
#include <cmath>
#include <gtest/gtest.h>
#include <iconv.h>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "detect.h"
#include "options.h"

namespace {

using zavar::detect::Detection;
using zavar::detect::Detector;

const Detector &detector()
{
    static const Detector shared;
    return shared;
}

// `utf8` in code page `page`, through the C library's iconv.
std::string encode(const std::string &utf8, const char *page)
{
    iconv_t cd = iconv_open(page, "UTF-8");
    if (cd == iconv_t(-1))
        throw std::runtime_error(std::string("no iconv for ") + page);
    std::string out(utf8.size() * 2, '\0');
    char *in = const_cast<char *>(utf8.data()), *to = out.data();
    size_t inLeft = utf8.size(), outLeft = out.size();
    const size_t done = iconv(cd, &in, &inLeft, &to, &outLeft);
    iconv_close(cd);
    if (done == size_t(-1))
        throw std::runtime_error(std::string("not all of it in ") + page + ": " + utf8);
    out.resize(out.size() - outLeft);
    return out;
}

Detection detect(const std::string &bytes, zavar::detect::Answer answer = zavar::detect::Answer::confidence)
{
    return detector().detect({reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size()}, answer);
}

const zavar::render::CodePage &page(const std::string &name)
{
    for (const zavar::render::CodePage &p : detector().pages())
        if (p.name == name)
            return p;
    throw std::runtime_error("not offered: " + name);
}

// Whether `chosen` reads `bytes` as `truth` does: equally right.
bool readsAlike(const std::string &bytes, const std::string &chosen, const std::string &truth)
{
    for (unsigned char byte : bytes)
        if (page(chosen).points[byte] != page(truth).points[byte])
            return false;
    return true;
}

struct Sentence {
    const char *language;
    const char *page;
    const char *text;
};

class Sentences : public testing::TestWithParam<Sentence> {};

// Two sentences each: about the 50 words that the shortest letters hold.
TEST_P(Sentences, AreReadInTheirPage)
{
    const Sentence &s = GetParam();
    const std::string bytes = encode(s.text, s.page);
    const Detection found = detect(bytes);
    EXPECT_TRUE(readsAlike(bytes, found.charset, s.page)) << s.language << ": " << found.charset;
    EXPECT_GT(found.confidence, 0.9) << s.language;
}

INSTANTIATE_TEST_SUITE_P(
    Languages, Sentences,
    testing::Values(
        Sentence{"Polish", "cp852", "Zażółć gęślą jaźń. Pchnąć w tę łódź jeża lub ośm skrzyń fig. Mówię, że "
                                    "wszystko będzie dobrze, jeśli przyjdziesz jutro."},
        Sentence{"Czech", "cp852", "Příliš žluťoučký kůň úpěl ďábelské ódy. Děkujeme za Vaši objednávku a těšíme "
                                   "se na další spolupráci."},
        Sentence{"Hungarian", "cp852", "Árvíztűrő tükörfúrógép. Köszönjük a levelét, a szállítás jövő héten "
                                       "érkezik."},
        Sentence{"Russian", "cp866", "Съешь же ещё этих мягких французских булок, да выпей чаю. Благодарим вас "
                                     "за письмо и ждём ответа."},
        // Code page 866 has no і: Ukrainian letters typed the Latin i.
        Sentence{"Ukrainian", "cp866", "Дякуємо за Ваш лист. Замовлення вiдправимо наступного тижня, якщо нiчого "
                                       "не змiниться, i просимо пiдтвердити адресу."},
        Sentence{"Bulgarian", "cp866", "Жълтата дюля беше щастлива, че пухът, който цъфна, замръзна като гьон. "
                                       "Благодарим за писмото."},
        Sentence{"Greek", "cp737", "Ξεσκεπάζω την ψυχοφθόρα βδελυγμία. Σας ευχαριστούμε για την επιστολή σας "
                                   "και την παραγγελία."},
        Sentence{"Turkish", "cp857", "Pijamalı hasta yağız şoföre çabucak güvendi. Siparişiniz için teşekkür "
                                     "ederiz, ürünler yarın gönderilecek."},
        Sentence{"German", "cp437", "Falsches Üben von Xylophonmusik quält jeden größeren Zwerg. Wir danken "
                                    "für Ihre Bestellung und grüßen Sie herzlich."},
        Sentence{"Danish", "cp865", "Høj bør på æbletræet i Århus. Vi takker for Deres brev og sender varerne i "
                                    "næste uge."},
        Sentence{"Spanish", "cp850", "Ángel comió ñandú. Él pidió el café y Óscar llegó tarde a la reunión del "
                                     "jueves."},
        Sentence{"Portuguese", "cp860", "A situação da nação não é má. Agradecemos a sua atenção e as informações "
                                        "que nos enviou."}),
    [](const testing::TestParamInfo<Sentence> &info) { return std::string(info.param.language); });

struct Plain {
    const char *what;
    std::string bytes;
};

class DefaultPage : public testing::TestWithParam<Plain> {};

// Plain ASCII, nothing at all, one byte that tells nothing, and box
// drawing alone (bytes that several pages take for letters) stay cp437.
TEST_P(DefaultPage, IsCp437)
{
    const Detection found = detect(GetParam().bytes);
    EXPECT_EQ(found.charset, "cp437") << GetParam().what;
    ASSERT_FALSE(found.candidates.empty());
    EXPECT_EQ(found.candidates.front().charset, "cp437");
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DefaultPage,
    testing::Values(Plain{"ascii", "Dear Sir, your order of 12 March has been sent. "},
                    Plain{"empty", ""},
                    Plain{"one-byte", "Total 12\x9b 50 "},
                    Plain{"one-word", "M\x81ller "},
                    // Read in 852, the second is a capital inside a word.
                    Plain{"inside-words", "The d\x8apot of M\x81ller in Z\x81rich is near the caf\x82. "},
                    Plain{"box", "\xc9\xcd\xcd\xcd\xcd\xbb \xba \xb5\xb6\xb7 \xba \xc8\xcd\xcd\xcd\xcd\xbc "
                                 "\xda\xc4\xc4\xbf \xb4\xb5\xb6\xb7\xb8\xb9 \xc0\xc4\xc4\xd9 \xb0\xb1\xb2\xdb "},
                    Plain{"box-lines", std::string(40, '\xcd') + " " + std::string(30, '\xc4') + " \xb3 \xba "}),
    [](const testing::TestParamInfo<Plain> &info) {
        std::string name = info.param.what;
        std::erase(name, '-');
        return name;
    });

// `count` bytes of `mt19937` from `seed`, each or'ed with `high`, and a
// space after every `word` of them when `word` is not 0.
std::string randomBytes(unsigned seed, size_t count, unsigned char high, size_t word)
{
    std::mt19937 random(seed);
    std::string bytes;
    for (size_t i = 0; i < count; ++i) {
        bytes += static_cast<char>((random() & 0xFF) | high);
        if (word != 0 && i % word == word - 1)
            bytes += ' ';
    }
    return bytes;
}

std::string allBoxDrawing()
{
    std::string bytes;
    for (int line = 0; line < 20; ++line) {
        for (unsigned byte = 0xB0; byte <= 0xDF; ++byte)
            bytes += static_cast<char>(byte);
        bytes += ' ';
    }
    return bytes;
}

class LowConfidence : public testing::TestWithParam<Plain> {};

// Bytes at random, box drawing alone, and a word or two that several
// pages read about as well: whatever page is chosen, it is no sure choice.
TEST_P(LowConfidence, IsBelowOneThird)
{
    const Detection found = detect(GetParam().bytes);
    EXPECT_LT(found.confidence, 1.0 / 3) << GetParam().what << ": " << found.charset;
    ASSERT_FALSE(found.candidates.empty());
    EXPECT_EQ(found.candidates.front().confidence, found.confidence);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, LowConfidence,
    testing::Values(Plain{"random-words", randomBytes(1, 300, 0x80, 6)},
                    Plain{"random-long", randomBytes(2, 40000, 0x80, 7)},
                    Plain{"random-any", randomBytes(3, 4000, 0, 0)},
                    Plain{"random-short", randomBytes(4, 12, 0x80, 5)},
                    Plain{"box", "\xc9\xcd\xcd\xcd\xcd\xbb \xba \xb5\xb6\xb7 \xba \xc8\xcd\xcd\xcd\xcd\xbc "
                                 "\xda\xc4\xc4\xbf \xb4\xb5\xb6\xb7\xb8\xb9 \xc0\xc4\xc4\xd9 \xb0\xb1\xb2\xdb "},
                    Plain{"all-box", allBoxDrawing()},
                    Plain{"one-letter", "Dear \xa0 Sir "},
                    Plain{"three-letters", "\xa0\xa1\xa2 "}),
    [](const testing::TestParamInfo<Plain> &info) {
        std::string name = info.param.what;
        std::erase(name, '-');
        return name;
    });

// A letter's worth of each language's text: sure, also after a form of
// more box drawing than the count keeps the places of.
TEST(Detection, RealLettersAreSure)
{
    std::string form;
    for (int line = 0; line < 30; ++line)
        form += "\xba" + std::string(48, '\xcd') + "\xba ";
    const std::string texts[][2] = {
        {"Szanowni Państwo, dziękujemy za list z dnia 12 marca. Zamówienie wyślemy w przyszłym tygodniu, "
         "a fakturę dołączymy do przesyłki. Prosimy o potwierdzenie adresu dostawy i numeru telefonu. ",
         "cp852"},
        {"Уважаемые господа, благодарим вас за письмо от двенадцатого марта. Заказ будет отправлен на "
         "следующей неделе, а счёт мы приложим к посылке. Просим подтвердить адрес доставки. ",
         "cp866"},
        {"Sehr geehrte Damen und Herren, wir danken Ihnen für Ihr Schreiben vom 12. März. Die Bestellung "
         "wird nächste Woche verschickt; die Rechnung fügen wir bei. Mit freundlichen Grüßen ",
         "cp437"},
    };
    for (const auto &[text, page] : texts)
        for (const std::string &before : {std::string(), form}) {
            std::string letter = before;
            for (int paragraph = 0; paragraph < 4; ++paragraph)
                letter += encode(text, page.c_str()) + "\xcd\xcd\xcd\xcd\xcd\xcd ";
            const Detection found = detect(letter);
            EXPECT_TRUE(readsAlike(letter, found.charset, page)) << page << ": " << found.charset;
            EXPECT_GT(found.confidence, 0.95) << page << (before.empty() ? "" : " after the form");
        }
}

TEST(Detection, PlainTextIsSureOfItself)
{
    const Detection found = detect("Plain text, nothing above 127. ");
    EXPECT_EQ(found.confidence, 1.0);
    EXPECT_EQ(found.candidates.size(), 1u);
}

// The candidates are distinct readings, the chosen one first, and their
// confidences share between them how well the text reads: nearly all of 1
// for a sentence of the language.
TEST(Detection, CandidatesAreDistinctReadingsBestFirst)
{
    const std::string bytes = encode("Dziękujemy za list. Zamówienie wyślemy w przyszłym tygodniu.", "cp852");
    const Detection found = detect(bytes);
    ASSERT_GE(found.candidates.size(), 2u);
    EXPECT_EQ(found.candidates.front().charset, found.charset);
    EXPECT_EQ(found.candidates.front().confidence, found.confidence);
    EXPECT_NE(found.page, nullptr);
    EXPECT_EQ(found.page->name, found.charset);
    double total = 0;
    for (size_t i = 0; i < found.candidates.size(); ++i) {
        total += found.candidates[i].confidence;
        EXPECT_GE(found.candidates[i].confidence, 0.0);
        for (size_t j = 0; j < i; ++j)
            EXPECT_FALSE(readsAlike(bytes, found.candidates[i].charset, found.candidates[j].charset))
                << found.candidates[i].charset << " reads as " << found.candidates[j].charset;
    }
    EXPECT_LE(total, 1.0 + 1e-9);
    EXPECT_GT(total, 0.9);
    for (size_t i = 1; i < found.candidates.size(); ++i)
        EXPECT_LE(found.candidates[i].confidence, found.candidates[i - 1].confidence);
}

// Only the first sampleLimit bytes count: text that comes later is not
// looked at, and plain text before it within the bound does not hide it.
TEST(Detection, LooksAtTheSampleOnly)
{
    const std::string polish = encode("Zażółć gęślą jaźń, pchnąć w tę łódź jeża lub ośm skrzyń fig. ", "cp852");
    std::string ascii;
    while (ascii.size() < zavar::detect::sampleLimit)
        ascii += "Plain words of a first page. ";
    EXPECT_EQ(detect(ascii.substr(0, 20000) + polish).charset, "cp852");
    EXPECT_EQ(detect(ascii.substr(0, zavar::detect::sampleLimit) + polish).charset, "cp437");
}

TEST(Detection, AutoIsNamedInAnyCase)
{
    EXPECT_TRUE(zavar::render::isAutoCharset("auto"));
    EXPECT_TRUE(zavar::render::isAutoCharset("AUTO"));
    EXPECT_FALSE(zavar::render::isAutoCharset("auto1"));
    EXPECT_FALSE(zavar::render::isAutoCharset("aut"));
    EXPECT_FALSE(zavar::render::isAutoCharset(""));
}

// The pages chosen among are those offered that the C library has, the
// default first; built-in tables stand in for the ones it lacks.
TEST(Detection, OffersTheDosPagesTheLibraryHas)
{
    ASSERT_FALSE(detector().pages().empty());
    EXPECT_EQ(detector().pages().front().name, "cp437");
    for (const char *name : {"cp737", "cp850", "cp852", "cp857", "cp858", "cp865", "cp866"})
        EXPECT_NO_THROW(page(name)) << name;
    zavar::render::BuiltInCodePage made = {"cp869", "IBM869", {}};
    for (unsigned b = 0; b < 256; ++b)
        made.points[b] = b < 128 ? char32_t(b) : char32_t(0x0370 + (b & 0x3F));
    made.points[0] = zavar::render::replacementCharacter;
    const Detector withBuiltIn({&made, 1});
    bool found = false;
    for (const zavar::render::CodePage &p : withBuiltIn.pages())
        found |= p.name == "cp869";
    EXPECT_TRUE(found);
}

// Asked for the page alone, the detector chooses the page it chooses when
// asked how sure too, and leaves how sure unset: sentences in their own
// pages and in others, plain text, box drawing, and bytes at random, whose
// close readings go on to the pairs and the margin.
TEST(Detection, ThePageAloneIsTheSameChoice)
{
    std::vector<std::string> texts = {"", "Plain text only. ", allBoxDrawing(), "M\x81ller ", "\xa0\xa1\xa2 ",
                                      "Total 12\x9b 50 "};
    const char *sentences[] = {"Zażółć gęślą jaźń. Pchnąć w tę łódź jeża lub ośm skrzyń fig.",
                               "Съешь же ещё этих мягких французских булок, да выпей чаю.",
                               "Ξεσκεπάζω την ψυχοφθόρα βδελυγμία.",
                               "Pijamalı hasta yağız şoföre çabucak güvendi.",
                               "Falsches Üben von Xylophonmusik quält jeden größeren Zwerg.",
                               "Høj bør på æbletræet i Århus.",
                               "Ángel comió ñandú. Él pidió el café."};
    const char *pages[] = {"CP437", "CP850", "CP852", "CP857", "CP865", "CP866", "CP737", "CP860"};
    for (const char *sentence : sentences)
        for (const char *page : pages)
            try {
                texts.push_back(encode(sentence, page));
            } catch (const std::runtime_error &) {
                // Not every sentence has every page's letters.
            }
    for (unsigned seed = 0; seed < 300; ++seed)
        texts.push_back(randomBytes(seed, 8 + seed * 37 % 3000, seed % 3 != 0 ? 0x80 : 0, seed % 9));
    for (size_t i = 0; i + 1 < texts.size(); i += 3)
        texts.push_back(texts[i] + " " + texts[i + 1]);
    for (const std::string &text : texts) {
        const Detection full = detect(text);
        const Detection alone = detect(text, zavar::detect::Answer::page);
        EXPECT_EQ(alone.charset, full.charset) << text;
        EXPECT_EQ(alone.page, full.page) << text;
        EXPECT_TRUE(alone.candidates.empty()) << text;
        EXPECT_TRUE(std::isnan(alone.confidence)) << text;
    }
}

}  // namespace
