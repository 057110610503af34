// SPDX-License-Identifier: MIT
// --charset auto and --detect as a user meets them: files and standard
// input, plain letters, batch conversion that names its choices, and the
// mistakes the command refuses.
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <regex>

#include "encode.h"
#include "viewer_run.h"

namespace {

using viewer::letter;
using viewer::view;

// Runs the viewer on letters whose code page is known and checks which page it picks, by three
// routes: the line --detect prints, the text -c auto renders, and the choice -v reports on stderr.
// Both pangrams are written here as UTF-8 and encoded to their DOS page, so the expected page is
// fixed by construction. The tests share these constants but no files, since each makes its own
// fixture directory.
const std::string kPolish = encode("Zażółć gęślą jaźń, pchnąć w tę łódź jeża lub ośm skrzyń fig.\r\n", "CP852");
const std::string kRussian = encode("Съешь же ещё этих мягких французских булок, да выпей чаю.\r\n", "CP866");

std::string repeated(const std::string &line, int times)
{
    std::string body;
    for (int i = 0; i < times; ++i)
        body += line;
    return body;
}

TEST(Detect, NamesThePageConfidenceAndNextBestOfEachFile)
{
    viewer::FixtureDir dir;
    const std::string polish = dir.write("polish.ltr", letter(repeated(kPolish, 4)));
    const std::string russian = dir.write("russian.ltr", letter(repeated(kRussian, 4)));
    const std::string plain = dir.write("plain.ltr", letter("Nothing but ASCII here.\r\n"));
    viewer::Result r = view({"--detect", polish, russian, plain});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = viewer::lines(r.out);
    // Fatal on purpose: the loop below indexes expected, which has three entries, by line number.
    ASSERT_EQ(lines.size(), 3u) << r.out;
    // Groups 1, 2 and 4 are the path, the page and the runner-up. A confidence must lie between
    // 0.00 and 1.00 with two decimals, so 1.01 would not match.
    const std::regex shape(R"((.*): (cp\d+) (0\.\d\d|1\.00), next (cp\d+|none) (0\.\d\d|1\.00))");
    const std::pair<std::string, std::string> expected[] = {{polish, "cp852"}, {russian, "cp866"},
                                                            {plain, "cp437"}};
    for (size_t i = 0; i < lines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, shape)) << lines[i];
        EXPECT_EQ(m[1], expected[i].first);
        EXPECT_EQ(m[2], expected[i].second);
        // The runner-up must be another page than the winner; "none" passes as well.
        EXPECT_NE(m[4], m[2]);
    }
    // Pure ASCII gives full confidence and leaves no runner-up.
    EXPECT_EQ(lines[2], plain + ": cp437 1.00, next none 0.00");
}

TEST(Detect, AFileThatIsNoLetterOrMissingFailsAndTheOthersAreNamed)
{
    viewer::FixtureDir dir;
    const std::string good = dir.write("good.ltr", letter(kPolish));
    const std::string bad = dir.write("bad.ltr", "no header");
    viewer::Result r = view({"--detect", bad, good, dir.path() + "/missing.ltr"});
    EXPECT_EQ(r.status, 1);
    // rfind with position 0 tests for a prefix. The good file's line must open the output although
    // the bad file was given first, so the failure leaves nothing on standard output ahead of it.
    EXPECT_EQ(r.out.rfind(good + ": cp852 ", 0), 0u) << r.out;
    EXPECT_NE(r.err.find(bad + ": not a letter (incomplete header)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("missing.ltr: No such file or directory"), std::string::npos) << r.err;
}

// Standard input is sampled and then rendered whole: the same output as
// the file, whatever its length, and as the page named.
TEST(Detect, AutoReadsStandardInputAsAFile)
{
    viewer::FixtureDir dir;
    // One line is 62 bytes in CP852, so the bodies are 62 bytes and 1,860,000 bytes long.
    for (int lines : {1, 30000}) {
        const std::string bytes = letter(repeated(kPolish, lines));
        const std::string path = dir.write("in.ltr", bytes);
        viewer::Result named = view({"-c", "cp852", path});
        viewer::Result fromFile = view({"-c", "auto", path});
        viewer::Result fromInput = view({"-c", "auto", "-"}, viewer::feeding(bytes));
        EXPECT_EQ(fromInput.status, 0) << fromInput.err;
        EXPECT_EQ(fromFile.out, named.out) << lines;
        EXPECT_EQ(fromInput.out, named.out) << lines;
        // With no file given, --detect reads standard input and calls it "-" in its line.
        viewer::Result detected = view({"--detect"}, viewer::feeding(bytes));
        EXPECT_EQ(detected.out.rfind("-: cp852 ", 0), 0u) << detected.out;
    }
}

// Plain text, and letters too short to tell, read as they always did.
TEST(Detect, PlainAndShortLettersStayCp437)
{
    // A plain sentence, one accented byte in a name, a small box of line-drawing bytes, and a
    // letter with an empty body.
    for (const std::string &body : {std::string("Plain words only.\r\n"), std::string("M\x81ller\r\n"),
                                   std::string("\xc9\xcd\xcd\xbb\r\n\xc8\xcd\xcd\xbc\r\n"), std::string()}) {
        const std::string bytes = letter(body);
        EXPECT_EQ(view({"-c", "auto", "-"}, viewer::feeding(bytes)).out,
                  view({"-c", "cp437", "-"}, viewer::feeding(bytes)).out);
    }
}

// A batch with -v names each choice on stderr; without -v it says nothing
// more than before.
TEST(Detect, BatchConversionNamesEachChoiceWhenVerbose)
{
    viewer::FixtureDir dir;
    const std::string polish = dir.write("polish.ltr", letter(repeated(kPolish, 3)));
    const std::string russian = dir.write("russian.ltr", letter(repeated(kRussian, 3)));
    viewer::Result r = view({"-c", "auto", "-v", "-q", "-j", "1", "-O", dir.path() + "/out", polish, russian});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("zavar-view: " + polish + ": cp852 "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("zavar-view: " + russian + ": cp866 "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("2 converted, 0 failed"), std::string::npos) << r.err;
    std::ifstream out(dir.path() + "/out/polish.txt");
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.rfind("Zażółć gęślą jaźń", 0), 0u) << text;
    // --force is given because polish.txt is already there from the first run. Comparing the whole
    // of stderr shows that without -v only the tally is written, with no page named.
    viewer::Result quiet = view({"-c", "auto", "-q", "--force", "-O", dir.path() + "/out", polish});
    EXPECT_EQ(quiet.err, "1 converted, 0 failed\n");
}

// -c auto renders in the page --detect names, with or without -v, and its
// output is the output with that page named: letters of several pages,
// box drawing alone, and bytes at random that several pages read alike.
TEST(Detect, AutoRendersInThePageDetectNames)
{
    viewer::FixtureDir dir;
    std::string random;
    // The seed is fixed and unsigned arithmetic wraps, so each run produces the same bytes.
    for (unsigned byte = 0, x = 7; byte < 600; ++byte, x = x * 1103515245u + 12345u)
        random += byte % 6 == 5 ? ' ' : static_cast<char>(0x80 | (x >> 16 & 0x7F));
    const std::string bodies[] = {repeated(kPolish, 3), repeated(kRussian, 2),
                                  encode("Ξεσκεπάζω την ψυχοφθόρα βδελυγμία.\r\n", "CP737"),
                                  encode("Ángel comió ñandú. Él pidió el café.\r\n", "CP850"),
                                  std::string("\xc9\xcd\xcd\xbb\r\n\xc8\xcd\xcd\xbc\r\n"), random + "\r\n",
                                  "Plain words only.\r\n"};
    // The dot does not match a newline, so a full match also requires the output to be exactly one
    // line.
    const std::regex named(R"(.*: (cp\d+) .*\n)");
    for (const std::string &body : bodies) {
        const std::string path = dir.write("letter.ltr", letter(body));
        std::smatch m;
        // Kept in a named variable because m holds iterators into detected.out, which must outlive
        // the reading of m[1].
        const viewer::Result detected = view({"--detect", path});
        ASSERT_TRUE(std::regex_match(detected.out, m, named)) << detected.out;
        const std::string page = m[1];
        const viewer::Result inPage = view({"-c", page, path});
        EXPECT_EQ(view({"-c", "auto", path}).out, inPage.out) << page;
        // Each body is converted to the same out/letter.txt, so later rounds need --force to
        // replace it.
        const viewer::Result verbose = view({"-c", "auto", "-v", "-q", "--force", "-O", dir.path() + "/out", path});
        EXPECT_NE(verbose.err.find(path + ": " + page + " "), std::string::npos) << verbose.err;
        std::ifstream out(dir.path() + "/out/letter.txt");
        const std::string text((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
        // The converted file must equal what the named page printed on standard output, byte for
        // byte.
        EXPECT_EQ(text, inPage.out) << page;
    }
}

TEST(Detect, MistakesAreUsageErrors)
{
    // Both ways of naming an output are refused alongside --detect, with status 2 where a file
    // that fails gives 1.
    const std::vector<std::string> mistakes[] = {
        {"--detect", "-o", "out.txt", "x.ltr"},
        {"--detect", "-O", "out", "x.ltr"},
    };
    for (const auto &args : mistakes) {
        viewer::Result r = view(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("--detect writes no output"), std::string::npos) << r.err;
    }
    // Other formats take auto as they take a named page.
    viewer::Result html = view({"-c", "AUTO", "-t", "html", "-"}, viewer::feeding(letter(kPolish)));
    // The capitals in AUTO show that the option's value is matched without regard to case.
    EXPECT_EQ(html.status, 0) << html.err;
    EXPECT_NE(html.out.find("Zażółć"), std::string::npos);
}

}  // namespace
