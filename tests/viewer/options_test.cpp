// SPDX-License-Identifier: MIT
// The command line as GNU tools read theirs: abbreviations, --opt=value and
// --opt value, attached short values, "--", options after file names,
// mistakes named in getopt's words and followed by the --help hint.
#include <gtest/gtest.h>
#include <filesystem>

#include "viewer_run.h"

namespace {

using viewer::letter;

// One row of the table: the arguments to pass and the outcome they must give. Only the first line
// of one stream is stored, because the status tells the test body which stream to read.
struct OptionCase {
    const char *name;
    // Only an argument that is exactly this word is replaced, so a case may name the letter twice,
    // as OutputOfTwo does, but cannot embed it in a longer argument such as --opt=GOOD.
    std::vector<std::string> args;  // "GOOD" stands for a letter file
    // 0 expects output and no messages, 1 a file that could not be shown, and 2 a usage error,
    // which must also carry the help hint.
    int status;
    std::string firstLine;  // of stdout when the status is 0, else of stderr
};

// Test listings name a case, not its bytes.
void PrintTo(const OptionCase &c, std::ostream *os) { *os << c.name; }

// This holds for runs under the name zavar-view only; the test that runs the viewer through a link
// spells out its own hint.
const std::string tryHelp = "Try 'zavar-view --help' for more information.";
// The first line of the letter's trace, as --trace gives it.
const std::string traced = "(as --trace)";

// The fixture keeps no state: each case makes its own folder in the test body, so cases can run
// alone or in any order.
class Options : public testing::TestWithParam<OptionCase> {};

// Runs the viewer once on the row's arguments, then checks status, first line and the silence of
// the other stream. With status 0 it returns early; otherwise the text is looked for on standard
// error.
TEST_P(Options, GiveTheStatusAndFirstLine)
{
    viewer::FixtureDir dir;
    // The bytes A3 and E9 are different characters in the two charsets, so the first output line
    // alone shows which charset was in force.
    std::string good = dir.write("good.ltr", letter("Good \xa3t\xe9\n"));
    // A copy, since GetParam() gives a const reference and the placeholder has to be overwritten
    // with the real path.
    std::vector<std::string> args = GetParam().args;
    for (std::string &arg : args)
        if (arg == "GOOD")
            arg = good;
    // Every case gets a letter on standard input, with text unlike that of the file. Cases without
    // a FILE, or with -, must show it, and a case that names a file would fail if standard input
    // were read instead.
    viewer::Result r = viewer::view(args, viewer::feeding(letter("from standard input\n")));
    EXPECT_EQ(r.status, GetParam().status) << r.err;
    std::vector<std::string> out = viewer::lines(r.out), err = viewer::lines(r.err);
    if (GetParam().status == 0) {
        // An ASSERT rather than an EXPECT, because out[0] below must not be reached when nothing
        // was written.
        ASSERT_FALSE(out.empty());
        std::string expected = GetParam().firstLine;
        // The marker is swapped for the first line of a second run with --trace. The -t trace,
        // --form=trace and --tr cases are thus compared with the full option's output, and no
        // trace line is written down here.
        if (expected == traced)
            expected = viewer::lines(viewer::view({"--trace", good}).out).at(0);
        EXPECT_EQ(out[0], expected);
        EXPECT_EQ(r.err, "");
        return;
    }
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err[0], GetParam().firstLine);
    EXPECT_EQ(r.out, "");
    // A usage error says what was wrong and where help is, nothing else.
    if (GetParam().status == 2) {
        // The whole list is compared, so a third line on standard error fails the case too. Status
        // 1 skips this check, as a file that cannot be opened is no usage error.
        EXPECT_EQ(err, (std::vector<std::string>{GetParam().firstLine, tryHelp}));
    }
}

// The same two bytes under each charset: A3 is U+00FA in CP437 and U+00A3 in Latin-1, and E9 is
// U+0398 in CP437 and U+00E9 in Latin-1. Cases without a charset option expect the CP437 form,
// which makes it the default.
const std::string cp437 = "Good \u00fat\u0398";
const std::string latin1 = "Good \u00a3t\u00e9";

// The lambda at the end turns each row's name into part of the test name, so names must be unique
// and hold only letters, digits or underscores. Number cases sit at the edges: 4294967296 is 2^32,
// one more than 32 bits hold, and 10001 is one past the page-lines limit. In "-l -3" the word
// after -l is its value despite the dash.
INSTANTIATE_TEST_SUITE_P(Table, Options, testing::Values(
    OptionCase{"Plain", {"GOOD"}, 0, cp437},
    OptionCase{"LongWithEquals", {"--charset=latin1", "GOOD"}, 0, latin1},
    OptionCase{"LongWithNextWord", {"--charset", "latin1", "GOOD"}, 0, latin1},
    OptionCase{"Abbreviated", {"--ch", "latin1", "GOOD"}, 0, latin1},
    OptionCase{"AbbreviatedWithEquals", {"--chars=latin1", "GOOD"}, 0, latin1},
    OptionCase{"ShortAttached", {"-clatin1", "GOOD"}, 0, latin1},
    OptionCase{"ShortSeparate", {"-c", "latin1", "GOOD"}, 0, latin1},
    OptionCase{"ShortBundled", {"-qclatin1", "GOOD"}, 0, latin1},
    OptionCase{"OptionAfterTheFile", {"GOOD", "--charset", "latin1"}, 0, latin1},
    OptionCase{"FormatShort", {"-t", "trace", "GOOD"}, 0, traced},
    OptionCase{"FormatAbbreviated", {"--form=trace", "GOOD"}, 0, traced},
    OptionCase{"TraceAbbreviated", {"--tr", "GOOD"}, 0, traced},
    OptionCase{"PageShort", {"-p", "1", "-l", "1", "GOOD"}, 0, cp437},
    OptionCase{"NoFileReadsStandardInput", {}, 0, "from standard input"},
    OptionCase{"OptionsOnlyReadStandardInput", {"-c", "raw", "-j", "3"}, 0, "from standard input"},
    OptionCase{"DashIsStandardInput", {"-"}, 0, "from standard input"},
    OptionCase{"VersionShort", {"-V"}, 0, "zavar-view (zavar_avo) " ZAVAR_VIEW_VERSION},
    OptionCase{"VersionAbbreviated", {"--vers"}, 0, "zavar-view (zavar_avo) " ZAVAR_VIEW_VERSION},
    OptionCase{"HelpShort", {"-h"}, 0, "Usage: zavar-view [OPTION]... [FILE]..."},
    OptionCase{"HelpAbbreviated", {"--he"}, 0, "Usage: zavar-view [OPTION]... [FILE]..."},
    OptionCase{"HelpBeforeAMistake", {"--help", "--bogus"}, 0, "Usage: zavar-view [OPTION]... [FILE]..."},
    OptionCase{"DoubleDashEndsOptions", {"--", "--trace"}, 1, "zavar-view: --trace: No such file or directory"},
    OptionCase{"Unknown", {"--bogus", "GOOD"}, 2, "zavar-view: unrecognized option '--bogus'"},
    OptionCase{"UnknownShort", {"-x", "GOOD"}, 2, "zavar-view: invalid option -- 'x'"},
    OptionCase{"Ambiguous", {"--p", "1", "GOOD"}, 2,
               "zavar-view: option '--p' is ambiguous; possibilities: '--page' '--page-lines' '--paper'"},
    OptionCase{"AmbiguousF", {"--fo", "GOOD"}, 2,
               "zavar-view: option '--fo' is ambiguous; possibilities: '--force' '--format'"},
    OptionCase{"MissingValue", {"GOOD", "--page"}, 2, "zavar-view: option '--page' requires an argument"},
    OptionCase{"MissingValueShort", {"GOOD", "-p"}, 2, "zavar-view: option requires an argument -- 'p'"},
    OptionCase{"MissingValueAbbreviated", {"GOOD", "--page-l"}, 2,
               "zavar-view: option '--page-lines' requires an argument"},
    OptionCase{"FlagWithValue", {"--trace=yes", "GOOD"}, 2, "zavar-view: option '--trace' doesn't allow an argument"},
    OptionCase{"PageZero", {"--page", "0", "GOOD"}, 2, "zavar-view: invalid value '0' for --page"},
    OptionCase{"PageWord", {"-p", "two", "GOOD"}, 2, "zavar-view: invalid value 'two' for --page"},
    OptionCase{"PageTooBig", {"--page=4294967296", "GOOD"}, 2, "zavar-view: invalid value '4294967296' for --page"},
    OptionCase{"PageLinesNegative", {"-l", "-3", "GOOD"}, 2, "zavar-view: invalid value '-3' for --page-lines"},
    OptionCase{"JobsZero", {"-j0", "GOOD"}, 2, "zavar-view: invalid value '0' for --jobs (1 to 1024)"},
    OptionCase{"JobsTooMany", {"-j", "100000", "GOOD"}, 2, "zavar-view: invalid value '100000' for --jobs (1 to 1024)"},
    OptionCase{"EmptyCharset", {"-c", "", "GOOD"}, 2, "zavar-view: empty value for --charset"},
    OptionCase{"PageLinesPastTheLimit", {"-l", "10001", "-p", "1", "GOOD"}, 2,
               "zavar-view: invalid value '10001' for --page-lines (1 to 10000)"},
    OptionCase{"RawHtml", {"-t", "html", "-c", "raw", "GOOD"}, 2,
               "zavar-view: invalid value 'raw' for --charset: raw bytes are no text: they serve the text and "
               "trace formats only"},
    OptionCase{"NoClobberWithoutDir", {"-n", "GOOD"}, 2, "zavar-view: --no-clobber needs --output-dir"},
    OptionCase{"NoClobberAndForce", {"-n", "--force", "-O", "DIR", "GOOD"}, 2,
               "zavar-view: --force and --no-clobber cannot be used together"},
    OptionCase{"EmptyCharsetEquals", {"--charset=", "GOOD"}, 2, "zavar-view: empty value for --charset"},
    OptionCase{"UnknownFormat", {"--format=postscript", "GOOD"}, 2, "zavar-view: invalid value 'postscript' for --format"},
    OptionCase{"EmptyOutput", {"-o", "", "GOOD"}, 2, "zavar-view: empty value for --output"},
    OptionCase{"OutputOfTwo", {"-o", "x.txt", "GOOD", "GOOD"}, 2,
               "zavar-view: --output takes one FILE; --output-dir takes several"},
    OptionCase{"RecursiveWithoutDir", {"-r", "GOOD"}, 2, "zavar-view: --recursive needs --output-dir"},
    OptionCase{"OutputAndDir", {"-o", "x.txt", "-O", "d", "GOOD"}, 2,
               "zavar-view: --output and --output-dir cannot be used together"}),
    [](const testing::TestParamInfo<OptionCase> &info) { return std::string(info.param.name); });

// An unknown character set is named with iconv's reason.
TEST(Options, UnknownCharsetIsAUsageError)
{
    viewer::Result r = viewer::view({"--charset", "no-such-set"});
    EXPECT_EQ(r.status, 2);
    std::vector<std::string> err = viewer::lines(r.err);
    // Stops here on any other count, since both lines are indexed below.
    ASSERT_EQ(err.size(), 2u) << r.err;
    // rfind with position 0 can match only at the start, so this is a prefix test. The reason
    // after the colon is left uncompared, as its wording may differ between systems.
    EXPECT_EQ(err[0].rfind("zavar-view: invalid value 'no-such-set' for --charset: ", 0), 0u) << err[0];
    EXPECT_EQ(err[1], tryHelp);
}

// Messages carry the name the program was run by.
TEST(Options, MessagesNameTheProgramAsCalled)
{
    if (viewer::emulated())
        GTEST_SKIP() << "the viewer runs under an emulator only";
    viewer::FixtureDir dir;
    // The link's own name, lv, differs from the viewer's, so a message built from a fixed name or
    // from the link's target would show.
    std::string link = dir.path() + "/lv";
    std::filesystem::create_symlink(viewer::viewerPath(), link);
    // run() is given the link as the command, where view() would start the viewer under its usual
    // name.
    viewer::Result r = viewer::run({link, "--bogus"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "lv: unrecognized option '--bogus'\nTry 'lv --help' for more information.\n");
    // The folder is fresh and nothing named missing is written to it, so the open must fail. The
    // expected text has the path bare, which holds as long as the folder's path needs no quoting.
    r = viewer::run({link, dir.path() + "/missing"});
    EXPECT_EQ(r.err, "lv: " + dir.path() + "/missing: No such file or directory\n");
    EXPECT_EQ(viewer::lines(viewer::run({link, "--help"}).out)[0], "Usage: lv [OPTION]... [FILE]...");
}

TEST(Options, HelpNamesEveryOptionAndWhereToLookFurther)
{
    viewer::Result r = viewer::view({"--help"});
    EXPECT_EQ(r.status, 0);
    // Each entry is searched for anywhere in the help, so order and layout are free to change. A
    // new option is checked only once it is added to this list.
    for (const char *documented :
         {"-t, --format=", "--trace", "-c, --charset=", "-p, --page=", "-l, --page-lines=", "-o, --output=",
          "-O, --output-dir=", "-r, --recursive", "-j, --jobs=", "--force", "-q, --quiet", "--info",
          "-f, --filter=", "-h, --help", "-V, --version", "With no FILE, or when FILE is -, read standard input"})
        EXPECT_NE(r.out.find(documented), std::string::npos) << documented;
    std::vector<std::string> lines = viewer::lines(r.out);
    // Guards the index below: with fewer than two lines, size() - 2 would wrap round to a huge
    // unsigned number.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2].rfind("Report bugs to: ", 0), 0u) << lines[lines.size() - 2];
    EXPECT_EQ(lines.back(), "Full documentation: man zavar-view");
}

TEST(Options, VersionInTheGnuForm)
{
    viewer::Result r = viewer::view({"--version"});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> lines = viewer::lines(r.out);
    ASSERT_GE(lines.size(), 3u) << r.out;
    // The macro must expand to a string literal, because it is joined to the text before it at
    // compile time.
    EXPECT_EQ(lines[0], "zavar-view (zavar_avo) " ZAVAR_VIEW_VERSION);
    // Only the start is compared, so what follows, such as a year, can change without touching the
    // test.
    EXPECT_EQ(lines[1].rfind("Copyright (c) ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("License MIT", 0), 0u) << lines[2];
}

}  // namespace
