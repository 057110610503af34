// SPDX-License-Identifier: MIT
// PDFs with charset auto: each letter is drawn in the page its sample
// shows, with that page's fonts, and gives the bytes that naming the page
// gives; each page's fonts are made once for a run, also when several
// threads meet the page at once, and a page whose fonts cannot be had
// fails its letters only, without being taken for missing ever after.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <unistd.h>

#include "convert.h"
#include "encode.h"

namespace {

namespace fs = std::filesystem;
using namespace zavar;
using convert::Outcome;

struct Case {
    const char *name;
    const char *text;      // UTF-8
    const char *encoding;  // iconv's name of the page it is written in
    const char *page;      // the page detection finds, as it names it
};

// Letters in pages that detection tells apart, and one of plain ASCII,
// which stays in the default page.
const Case kCases[] = {
    {"polish", "Zażółć gęślą jaźń, pchnąć w tę łódź jeża lub ośm skrzyń fig.", "CP852", "cp852"},
    {"russian", "Съешь же ещё этих мягких французских булок, да выпей чаю.", "CP866", "cp866"},
    {"greek", "Ξεσκεπάζω την ψυχοφθόρα βδελυγμία, καλημέρα σας φίλοι.", "CP737", "cp737"},
    {"plain", "Nothing but ASCII here, a plain note.", "ASCII", "cp437"},
};
constexpr size_t kCaseCount = std::size(kCases);

std::string readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class PdfPages : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Every PDF dated alike, as an archive's reproducible run dates them.
        ::setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
        std::string error;
        ASSERT_TRUE(convert::loadFilter(ZAVAR_FILTER_PATH, filter, error)) << error;
        ASSERT_TRUE(pdf::findPaper("letter", paper, error)) << error;
    }
    static void TearDownTestSuite()
    {
        convert::unloadFilter(filter);
        ::unsetenv("SOURCE_DATE_EPOCH");
    }

    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "zavar-pdf-pages-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        fs::create_directories(root / "out");
        for (const Case &c : kCases) {
            std::string body;
            for (int line = 0; line < 4; ++line)
                body += encode(c.text, c.encoding) + "\r\n";
            std::ofstream(input(c), std::ios::binary) << "Letter;5," << c.name << "\r\n" << body;
        }
    }
    void TearDown() override { fs::remove_all(root); }

    std::string input(const Case &c) const { return (root / (std::string(c.name) + ".ltr")).string(); }

    static render::Settings settingsFor(std::string_view charset)
    {
        render::Given given;
        given.format = "pdf";
        given.charset = charset;
        render::Settings settings;
        render::OptionError refused = render::settle(given, settings);
        EXPECT_FALSE(refused) << refused.why;
        return settings;
    }

    static std::unique_ptr<pdf::PageResources> pagesFor(const render::Settings &settings)
    {
        auto pages = std::make_unique<pdf::PageResources>();
        std::string error;
        EXPECT_TRUE(pages->load(settings.codePage, paper, "und", error)) << error;
        return pages;
    }

    // The PDF that `settings` and `services` make of `c`, and its result.
    std::string pdfOf(const render::Settings &settings, const Case &c, const convert::Services &services,
                      convert::Result *result = nullptr)
    {
        const fs::path output = root / "out" / (std::string(c.name) + ".pdf");
        convert::Result done =
            convert::convertToFile(filter, settings, input(c), output.string(), convert::OutputMode::replace, services);
        EXPECT_FALSE(done.failed()) << c.name << ": " << convert::reason(done);
        if (result != nullptr)
            *result = done;
        return readFile(output);
    }

    // Each case's PDF with its page named, through resources of its own.
    std::vector<std::string> namedPdfs()
    {
        std::vector<std::string> named;
        for (const Case &c : kCases) {
            const render::Settings settings = settingsFor(c.page);
            auto own = pagesFor(settings);
            named.push_back(pdfOf(settings, c, {nullptr, own.get()}));
        }
        return named;
    }

    static convert::Filter filter;
    static pdf::Paper paper;
    const detect::Detector detector;
    fs::path root;
};

convert::Filter PdfPages::filter;
pdf::Paper PdfPages::paper;

TEST_F(PdfPages, AutoGivesTheBytesOfThePageFoundNamed)
{
    const render::Settings automatic = settingsFor("auto");
    auto pages = pagesFor(automatic);
    const std::vector<std::string> named = namedPdfs();
    for (size_t i = 0; i < kCaseCount; ++i) {
        const Case &c = kCases[i];
        convert::Result found;
        const std::string fromAuto = pdfOf(automatic, c, {&detector, pages.get()}, &found);
        EXPECT_EQ(found.detected.charset, c.page) << c.name;
        ASSERT_TRUE(fromAuto.starts_with("%PDF-")) << c.name;
        EXPECT_TRUE(fromAuto == named[i]) << c.name << ": not the bytes of -c " << c.page;
        // The page found is the one drawn: the default's reading differs.
        if (std::string_view(c.page) != render::defaultCharset) {
            EXPECT_FALSE(fromAuto == pdfOf(settingsFor(render::defaultCharset), c, {nullptr, pages.get()})) << c.name;
        }
    }
}

TEST_F(PdfPages, ThreadsMeetingNewPagesShareOneSetOfFontsForEach)
{
    const std::vector<std::string> named = namedPdfs();
    const render::Settings automatic = settingsFor("auto");
    auto pages = pagesFor(automatic);
    constexpr size_t kJobs = kCaseCount * 6;
    std::vector<convert::Result> results(kJobs);
    convert::forEachJob(kJobs, 8, [&](size_t i) {
        const Case &c = kCases[i % kCaseCount];
        results[i] = convert::convertToFile(filter, automatic, input(c), (root / "out" / (std::to_string(i) + ".pdf")).string(),
                                            convert::OutputMode::fresh, {&detector, pages.get()});
    });
    for (size_t i = 0; i < kJobs; ++i) {
        const Case &c = kCases[i % kCaseCount];
        ASSERT_FALSE(results[i].failed()) << c.name << ": " << convert::reason(results[i]);
        EXPECT_EQ(results[i].detected.charset, c.page);
        EXPECT_TRUE(readFile(root / "out" / (std::to_string(i) + ".pdf")) == named[i % kCaseCount]) << i;
    }

    // Asked for at once by many threads, a page not met before gets one
    // set of resources, the same for each of them.
    std::vector<render::Settings> pageSettings;
    for (const Case &c : kCases)
        pageSettings.push_back(settingsFor(c.page));
    auto fresh = pagesFor(automatic);
    std::vector<const pdf::Resources *> given(kJobs);
    convert::forEachJob(kJobs, 8, [&](size_t i) {
        std::string error;
        given[i] = fresh->forPage(pageSettings[i % kCaseCount].codePage, error);
    });
    std::set<const pdf::Faces *> faces;
    for (size_t i = 0; i < kJobs; ++i) {
        ASSERT_NE(given[i], nullptr);
        EXPECT_EQ(given[i], given[i % kCaseCount]) << kCases[i % kCaseCount].name;
        faces.insert(given[i]->faces.get());
    }
    EXPECT_EQ(faces.size(), kCaseCount);
}

TEST_F(PdfPages, APageWhoseFontsCannotBeFoundFailsItsLettersOnlyWhileSo)
{
    const render::Settings automatic = settingsFor("auto");
    auto pages = pagesFor(automatic);
    const std::vector<std::string> named = namedPdfs();
    // A font configuration without any font: what a page first met now
    // looks for is not there.
    const fs::path config = root / "fonts.conf";
    std::ofstream(config) << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                             "<fontconfig><cachedir>"
                          << (root / "cache").string() << "</cachedir></fontconfig>\n";
    ::setenv("FONTCONFIG_FILE", config.c_str(), 1);
    const Case &polish = kCases[0], &plain = kCases[kCaseCount - 1];
    const fs::path output = root / "out" / "refused.pdf";
    convert::Result refused = convert::convertToFile(filter, automatic, input(polish), output.string(),
                                                     convert::OutputMode::replace, {&detector, pages.get()});
    // The default page's fonts were found before: its letters still convert.
    convert::Result still;
    const std::string plainPdf = pdfOf(automatic, plain, {&detector, pages.get()}, &still);
    ::unsetenv("FONTCONFIG_FILE");
    EXPECT_EQ(refused.outcome, Outcome::noResources);
    EXPECT_NE(convert::reason(refused).find("DejaVu Sans Mono"), std::string::npos) << convert::reason(refused);
    EXPECT_FALSE(fs::exists(output));
    EXPECT_TRUE(plainPdf == named[kCaseCount - 1]);
    // Once the fonts are there again, the page is looked for again.
    EXPECT_TRUE(pdfOf(automatic, polish, {&detector, pages.get()}) == named[0]);
}

}  // namespace
