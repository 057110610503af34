// SPDX-License-Identifier: MIT
// The command itself: errors and exit statuses, standard input, the
// filter it loads, --info, and output that goes away.
#define _FILE_OFFSET_BITS 64  // a sparse file past 4 GiB on 32-bit targets too

#include <csignal>
#include <gtest/gtest.h>
#include <regex>
#include <unistd.h>

#include "viewer_run.h"

namespace {

using viewer::letter;
using viewer::view;

bool startsWith(const std::string &text, const std::string &prefix) { return text.rfind(prefix, 0) == 0; }

TEST(Command, AFileThatCannotBeOpenedIsReportedAndTheOthersShown)
{
    viewer::FixtureDir dir;
    std::string good = dir.write("good.ltr", letter("good\n"));
    std::string missing = dir.path() + "/missing.ltr";
    viewer::Result r = view({missing, good, missing});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "good\n");
    std::string message = "zavar-view: " + missing + ": No such file or directory\n";
    EXPECT_EQ(r.err, message + message);
}

// A name cannot recolour the terminal or forge a message line: it is
// quoted for the shell, control characters as $'\ooo', and a name the
// shell takes as it is stays bare.  In the C locale every byte above 127
// is escaped; in a UTF-8 locale the characters it prints are kept.
TEST(Command, NamesInMessagesAreQuotedAsCoreutilsQuotesThem)
{
    viewer::FixtureDir dir;
    const std::string evil = "no\033[31mred\nzavar-view: forged";
    dir.write(evil, "no letter");
    dir.write("caf\xc3\xa9 \xe9", "no letter");
    viewer::RunOptions cLocale;
    cLocale.environment = {"LC_ALL=C"};
    viewer::Result r = view({dir.path() + "/" + evil, dir.path() + "/missing", ""}, cLocale);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zavar-view: '" + dir.path() + "/no'$'\\033''[31mred'$'\\n''zavar-view: forged': "
                     "not a letter (incomplete header)\n"
                     "zavar-view: " + dir.path() + "/missing: No such file or directory\n"
                     "zavar-view: '': No such file or directory\n");
    const std::string accented = dir.path() + "/caf\xc3\xa9 \xe9";
    EXPECT_EQ(view({accented}, cLocale).err,
              "zavar-view: '" + dir.path() + "/caf'$'\\303\\251'' '$'\\351': not a letter (incomplete header)\n");
    // The machine's compiled locales are of its own byte order, which an
    // emulated viewer's C library may not read.
    if (viewer::emulated())
        return;
    viewer::RunOptions utf8;
    utf8.environment = {"LC_ALL=C.UTF-8"};
    EXPECT_EQ(view({accented}, utf8).err,
              "zavar-view: '" + dir.path() + "/caf\xc3\xa9 '$'\\351': not a letter (incomplete header)\n");
}

TEST(Command, AFilterPathInTheMessageIsQuoted)
{
    viewer::RunOptions cLocale;
    cLocale.environment = {"LC_ALL=C"};
    viewer::Result r = view({"--filter", "/nonexistent/\033[2J.so", "--info"}, cLocale);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(startsWith(r.err, "zavar-view: cannot load filter '/nonexistent/'$'\\033''[2J.so': "
                                  "'/nonexistent/'$'\\033''[2J.so': ")) << r.err;
    EXPECT_EQ(r.err.find('\033'), std::string::npos) << r.err;
}

class IncompleteHeader : public testing::TestWithParam<std::string> {};

TEST_P(IncompleteHeader, IsNotALetterAndShowsNothing)
{
    viewer::FixtureDir dir;
    std::string bad = dir.write("bad.ltr", GetParam());
    std::string good = dir.write("good.ltr", letter("after\n"));
    for (const char *mode : {"--charset=cp437", "--trace"}) {
        viewer::Result r = view({mode, bad});
        EXPECT_EQ(r.status, 1) << mode;
        EXPECT_EQ(r.out, "") << mode;
        EXPECT_EQ(r.err, "zavar-view: " + bad + ": not a letter (incomplete header)\n") << mode;
    }
    viewer::Result r = view({bad, good});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "after\n");
}

INSTANTIATE_TEST_SUITE_P(Headers, IncompleteHeader, testing::Values(
    "", "no semicolon at all\r\n", "X;5", "X;5\r\nmore", "X;5,no line feed"));

TEST(Command, StandardInputReadsLikeAFile)
{
    viewer::FixtureDir dir;
    std::string bytes = letter(std::string(5000, 'x') + "\n.GR tagged\r\nend");
    std::string path = dir.write("in.ltr", bytes);
    for (const char *mode : {"--charset=raw", "--trace"}) {
        viewer::Result fromFile = view({mode, path});
        viewer::Result fromInput = view({mode, "-"}, viewer::feeding(bytes));
        EXPECT_EQ(fromInput.status, 0);
        EXPECT_EQ(fromInput.err, "");
        EXPECT_EQ(fromInput.out, fromFile.out) << mode;
    }
    viewer::Result mixed = view({path, "-", path}, viewer::feeding(letter("middle\n")));
    EXPECT_EQ(mixed.out, view({path}).out + "middle\n" + view({path}).out);
}

TEST(Command, AFilterThatCannotBeLoadedNamesThePathAndTheReason)
{
    viewer::Result r = view({"--filter", "/nonexistent/libzavar_avo.so.1", "--info"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(startsWith(r.err, "zavar-view: cannot load filter /nonexistent/libzavar_avo.so.1: ")) << r.err;
    EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
}

TEST(Command, ALibraryWithoutTheEntryTableIsRefused)
{
    viewer::Result r = view({"--filter=" ZAVAR_NOT_A_FILTER_PATH, "--info"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zavar-view: cannot load filter " ZAVAR_NOT_A_FILTER_PATH ": no entry table (VwGetRtns not found)\n");
}

// A bare name is a file in the working directory, never a library that the
// loader finds on its search path.
TEST(Command, ABareFilterNameIsAFileHere)
{
    viewer::Result r = view({"--filter=libm.so.6", "--info"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("zavar-view: cannot load filter libm.so.6: ./libm.so.6: ", 0), 0u) << r.err;
}

TEST(Command, FilterOptionLoadsTheLibraryGiven)
{
    viewer::FixtureDir dir;
    std::string path = dir.write("a.ltr", letter("chosen\n"));
    viewer::Result r = view({"--filter", ZAVAR_FILTER_PATH, path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "chosen\n");
    EXPECT_EQ(view({"--filter", ZAVAR_FILTER_PATH, "--info"}).out.find("library: " ZAVAR_FILTER_PATH "\n"), 0u);
}

TEST(Command, InfoShowsTheIdentityAndEveryItem)
{
    viewer::Result r = view({"--info"});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> lines = viewer::lines(r.out);
    ASSERT_EQ(lines.size(), 16u) << r.out;
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("library: /.*/libzavar_avo\\.so\\.1"))) << lines[0];
    const std::vector<std::string> fixed = {
        "format name: PC File 5.0 - Letter", "identifier: 1043", "code byte: 120",
        "item 1: 4", "item 2: 40", "item 3: 16", "item 4: 400", "item 5: 440", "item 6: 1", "item 7: 1043"};
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 11), fixed);
    EXPECT_TRUE(std::regex_match(lines[11], std::regex("item 8: [A-Z][a-z]{2} [0-3 ][0-9] [0-9]{4}"))) << lines[11];
    EXPECT_TRUE(std::regex_match(lines[12], std::regex("item 9: [0-2][0-9]:[0-5][0-9]:[0-5][0-9]"))) << lines[12];
    EXPECT_EQ(lines[13], "item 10: 0");
    EXPECT_EQ(lines[14], "item 11: 0");
    EXPECT_EQ(lines[15], "item 12: 0x5A41564F");
}

TEST(Command, InfoComesBeforeTheFilesGiven)
{
    viewer::FixtureDir dir;
    viewer::Result r = view({dir.write("a.ltr", letter("text\n")), "--info"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, view({"--info"}).out + "text\n");
}

// A letter of several megabytes, so the viewer is still writing when the
// reader goes away.
std::string bigLetter()
{
    std::string body;
    for (int i = 0; i < 200000; ++i)
        body += "zzzzzzzzzzzzzzzzzzzz\n";
    return letter(body);
}

// As cat ends: killed by SIGPIPE, with nothing said, the next file unread.
TEST(Command, AClosedOutputPipeEndsTheRunAsSigpipeDoes)
{
    viewer::FixtureDir dir;
    std::string path = dir.write("big.ltr", bigLetter());
    for (const char *mode : {"--charset=cp437", "--trace"}) {
        viewer::RunOptions options;
        options.closeOutputAfter = 1000;
        viewer::Result r = view({mode, path, path}, options);
        EXPECT_EQ(r.status, 128 + SIGPIPE) << mode;
        EXPECT_EQ(r.err, "") << mode;
    }
}

TEST(Command, AFailedWriteIsReported)
{
    viewer::FixtureDir dir;
    viewer::RunOptions options;
    options.outputPath = "/dev/full";
    viewer::Result r = view({dir.write("a.ltr", letter("text\n"))}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zavar-view: write error: No space left on device\n");
}

TEST(Command, AFailedWriteOfTheUsageIsReported)
{
    viewer::RunOptions options;
    options.outputPath = "/dev/full";
    for (const char *option : {"--help", "--version"}) {
        viewer::Result r = view({option}, options);
        EXPECT_EQ(r.status, 1) << option;
        EXPECT_EQ(r.err, "zavar-view: write error: No space left on device\n") << option;
    }
}

// A read that fails ends the filter's input; the viewer says why instead of
// calling the file no letter or showing it cut short as a success.
TEST(Command, AReadErrorIsReported)
{
    viewer::Result r = view({"/proc/self/mem"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "zavar-view: /proc/self/mem: Input/output error\n");
}

// A regular file of 4 GiB or more is refused before it is read: nothing of
// its beginning is shown, and the files after it are.
TEST(Command, AFileOfFourGibibytesIsRefusedBeforeItIsRead)
{
    viewer::FixtureDir dir;
    std::string big = dir.write("big.ltr", letter("the beginning\n"));
    std::string good = dir.write("good.ltr", letter("good\n"));
    if (::truncate(big.c_str(), off_t{5} << 30) != 0)
        GTEST_SKIP() << "no sparse 5 GiB file here";
    viewer::Result r = view({big, good});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "good\n");
    EXPECT_EQ(r.err, "zavar-view: " + big + ": File too large\n");
}

// Standard input is still open for a second "-", which finds it at its end.
TEST(Command, StandardInputTwice)
{
    viewer::Result r = view({"-", "-"}, viewer::feeding(letter("once\n")));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "once\n");
    EXPECT_EQ(r.err, "zavar-view: -: not a letter (incomplete header)\n");
}

TEST(Command, TheExamplesAreLetters)
{
    for (const char *name : {"welcome.ltr", "memo.ltr"}) {
        viewer::Result r = view({ZAVAR_EXAMPLES_DIR "/" + std::string(name)});
        EXPECT_EQ(r.status, 0) << name;
        EXPECT_EQ(r.err, "") << name;
        // Both hold dot-command lines and code page 437 letters.
        EXPECT_NE(r.out.find("\n.F"), std::string::npos) << name;
        EXPECT_NE(r.out.find("\xc3"), std::string::npos) << name;
    }
    EXPECT_NE(view({ZAVAR_EXAMPLES_DIR "/welcome.ltr"}).out.find("Caf\u00e9 cr\u00e8me"), std::string::npos);
}

}  // namespace
