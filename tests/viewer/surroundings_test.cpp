// SPDX-License-Identifier: MIT
// zavar-view in hostile surroundings, run from the shell as a user runs it:
// standard input part read, closed standard descriptors, a closed pipe, its
// own output as an input, an empty library path.  Each case is a bash
// script with the viewer in $V and the fixture directory as its working
// directory, checked against its standard output, error and exit status.
#include <gtest/gtest.h>

#include "viewer_run.h"

namespace {

using viewer::letter;

struct ShellCase {
    const char *name;
    const char *script;
    std::string out;
    std::string err;
    int status;
};

// Test listings name a case, not its bytes.
void PrintTo(const ShellCase &c, std::ostream *os) { *os << c.name; }

// Lines of 20 characters, about 4 MB: far more than the pipe and the
// viewer's buffer hold.
std::string manyShortLines()
{
    std::string body;
    for (int i = 0; i < 200000; ++i)
        body += "zzzzzzzzzzzzzzzzzzzz\n";
    return letter(body);
}

// One line of 4 MB, which no buffer of the viewer ends.
std::string oneLongLine() { return letter(std::string(4 << 20, 'w') + "\n"); }

class Surroundings : public testing::TestWithParam<ShellCase> {
protected:
    static void SetUpTestSuite()
    {
        dir = new viewer::FixtureDir;
        dir->write("good.ltr", letter("Good morning\r\n"));
        dir->write("other.ltr", letter("Other text\n"));
        // 100 bytes that are a letter of their own, then the one to show.
        std::string decoy = letter("decoy\r\n");
        dir->write("after.ltr", decoy + std::string(100 - decoy.size(), '.') + letter("Shown after\nsecond line\n"));
        dir->write("plain.txt", "no letter at all");
        dir->write("short.ltr", manyShortLines());
        dir->write("long.ltr", oneLongLine());
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
    static viewer::FixtureDir *dir;
};

viewer::FixtureDir *Surroundings::dir = nullptr;

TEST_P(Surroundings, BehavesAsAShellToolShould)
{
    const ShellCase &c = GetParam();
    // Each case works on copies, so no case sees what another left.
    std::string script = "set -u; V=$1; cd \"$2\" || exit 99; t=$(mktemp -d scratch.XXXXXX) || exit 99; "
                         "cp *.ltr *.txt \"$t\"/ && cd \"$t\" || exit 99; trap 'cd .. && rm -rf \"$t\"' EXIT; " +
                         std::string(c.script);
    viewer::Result r = viewer::run({"bash", "-c", script, "bash", viewer::viewerPath(), dir->path()});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
}

const std::string goodText = "Good morning\n";
const std::string otherText = "Other text\n";
const std::string notLetter = ": not a letter (incomplete header)\n";
const std::string tryHelp = "Try 'zavar-view --help' for more information.\n";

INSTANTIATE_TEST_SUITE_P(Cases, Surroundings, testing::Values(
    // Standard input is read from where it stands, as cat reads it.
    ShellCase{"AfterOtherBytes", R"({ head -c 100 >/dev/null; "$V" -; } < after.ltr)",
              "Shown after\nsecond line\n", "", 0},
    ShellCase{"AfterOtherBytesPaged", R"({ head -c 100 >/dev/null; "$V" -p 2 -l 1 -; } < after.ltr)",
              "second line\n", "", 0},
    ShellCase{"SecondDashAtTheEnd", R"("$V" - - < good.ltr)", goodText, "zavar-view: -" + notLetter, 1},
    ShellCase{"FromAPipe", R"(cat good.ltr | "$V")", goodText, "", 0},
    ShellCase{"FromDevNull", R"("$V" < /dev/null)", "", "zavar-view: -" + notLetter, 1},
    ShellCase{"FromAClosedDescriptor", R"("$V" <&-)", "", "zavar-view: -: Bad file descriptor\n", 1},
    ShellCase{"NoFileIsStandardInput", R"("$V" -c raw < good.ltr)", goodText, "", 0},
    // A closed standard descriptor is never taken by a file the viewer
    // opens: the output fails as the user made it fail, and the input file
    // opened for reading and writing stays as it was.
    ShellCase{"ClosedOutput", R"(cp short.ltr f; "$V" - >&- <>f; s=$?; cmp -s f short.ltr && echo same; exit $s)",
              "same\n", "zavar-view: write error: Bad file descriptor\n", 1},
    ShellCase{"ClosedError", R"(cp plain.txt f; "$V" - 2>&- <>f; s=$?; cmp -s f plain.txt && echo same; exit $s)",
              "same\n", "", 1},
    ShellCase{"ClosedErrorStillShows", R"("$V" good.ltr missing.ltr other.ltr 2>&-)", goodText + otherText, "", 1},
    // A closed pipe ends the run as it ends cat: killed by SIGPIPE, silently.
    ShellCase{"PipeShortLines", R"("$V" short.ltr | head -c 10 >/dev/null; echo "${PIPESTATUS[0]}")", "141\n", "", 0},
    ShellCase{"PipeLongLine", R"("$V" long.ltr | head -c 10 >/dev/null; echo "${PIPESTATUS[0]}")", "141\n", "", 0},
    ShellCase{"PipeTrace", R"("$V" --trace short.ltr | head -1 >/dev/null; echo "${PIPESTATUS[0]}")", "141\n", "",
              0},
    ShellCase{"PipeWithSigpipeIgnored",
              R"(trap '' PIPE; "$V" short.ltr | head -c 10 >/dev/null; echo "${PIPESTATUS[0]}")", "141\n", "", 0},
    ShellCase{"PipeWithFilesLeft",
              R"("$V" short.ltr good.ltr long.ltr | head -c 10 >/dev/null; echo "${PIPESTATUS[0]}")", "141\n", "",
              0},
    // Its own output is no input, as with cat; the other files are shown.
    ShellCase{"InputIsOutput", R"(cp good.ltr f; "$V" f >> f; s=$?; cmp -s f good.ltr && echo same; exit $s)",
              "same\n", "zavar-view: f: input file is output file\n", 1},
    ShellCase{"InputIsOutputAmongOthers",
              R"(cp good.ltr f; "$V" other.ltr f other.ltr >> f; s=$?; tail -c +$(($(wc -c < good.ltr) + 1)) f; exit $s)",
              otherText + otherText, "zavar-view: f: input file is output file\n", 1},
    ShellCase{"StandardInputIsOutput", R"(cp good.ltr f; "$V" - < f >> f; s=$?; cmp -s f good.ltr && echo same; exit $s)",
              "same\n", "zavar-view: -: input file is output file\n", 1},
    ShellCase{"OutputOptionIsInput", R"(cp good.ltr f; "$V" -o f f; s=$?; cmp -s f good.ltr && echo same; exit $s)",
              "same\n", "zavar-view: f: input file is output file\n", 1},
    ShellCase{"OutputDirHoldsInput",
              R"(mkdir d; cp good.ltr d/g.txt; "$V" -O d d/g.txt; s=$?; cmp -s d/g.txt good.ltr && echo same; exit $s)",
              "same\n", "zavar-view: d/g.txt: input file is output file\n0 converted, 1 failed\n", 1},
    // -o takes its name as the shell's > does: a link is followed, a device
    // or FIFO written into, a folder refused; a replaced file keeps its bits.
    ShellCase{"OutputIntoAFifo",
              R"(mkfifo p; cat p > got & "$V" -o p good.ltr; s=$?; wait; test -p p && cat got; exit $s)", goodText,
              "", 0},
    ShellCase{"OutputIntoADevice",
              R"(ln -s /dev/full full; "$V" -o full good.ltr; s=$?; test -L full && echo link; exit $s)", "link\n",
              "zavar-view: full: No space left on device\n", 1},
    ShellCase{"OutputIntoStandardOutput",
              R"(ln -s /proc/self/fd/1 o; "$V" -o o good.ltr | cat; test -L o && echo link)", goodText + "link\n", "",
              0},
    ShellCase{"OutputThroughALink", R"(echo old > t; ln -s t l; "$V" -o l good.ltr; s=$?; test -L l && cat t; exit $s)",
              goodText, "", 0},
    ShellCase{"OutputThroughALinkToNothing", R"(ln -s new l; "$V" -o l good.ltr; s=$?; test -L l && cat new; exit $s)",
              goodText, "", 0},
    ShellCase{"OutputToAFolder",
              R"(mkdir d; "$V" -o d good.ltr; echo $?; "$V" -o d/ good.ltr; echo $?; "$V" -o nod/ good.ltr)", "1\n1\n",
              "zavar-view: d: Is a directory\nzavar-view: d/: Is a directory\nzavar-view: nod/: Is a directory\n",
              1},
    ShellCase{"OutputKeepsPermissions",
              R"(echo old > t; chmod 600 t; "$V" -o t good.ltr && stat -c %a t; mkdir o; "$V" -q -O o good.ltr;
                 chmod 640 o/good.txt; "$V" -q --force -O o good.ltr && stat -c %a o/good.txt)",
              "600\n640\n", "1 converted, 0 failed\n1 converted, 0 failed\n", 0},
    ShellCase{"OutputToAnotherFileIsFine", R"(cp good.ltr f; "$V" f >> g; s=$?; cat g; exit $s)", goodText, "", 0},
    // An empty library path is a mistake, not the default library.
    ShellCase{"EmptyFilter", R"("$V" --filter '' good.ltr)", "", "zavar-view: empty value for --filter\n" + tryHelp,
              2},
    ShellCase{"EmptyFilterEquals", R"("$V" --filter= good.ltr)", "", "zavar-view: empty value for --filter\n" + tryHelp,
              2}),
    [](const testing::TestParamInfo<ShellCase> &info) { return std::string(info.param.name); });

}  // namespace
