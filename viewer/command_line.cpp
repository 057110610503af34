// SPDX-License-Identifier: MIT
#include "command_line.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <getopt.h>

#include "convert.h"

namespace zavar::view {
namespace {

// Long options without a short form.
enum : int { optionTrace = 256, optionInfo, optionForce, optionDetect, optionPaper, optionLang };

// A colon marks a letter that takes a value. Each letter has to agree with its row in
// `longOptions` on that.
const char shortOptions[] = "c:f:hj:l:no:O:p:qrt:vV";

// The last field is the code getopt_long returns. Rows with a short form use its letter, so both
// spellings reach the same case in applyFlag() or applyValue(); the others use codes from 256 up,
// which no letter can equal. The zero row ends the table for getopt_long and for longName(), so
// new rows go above it.
const option longOptions[] = {
    {"charset", required_argument, nullptr, 'c'},
    {"detect", no_argument, nullptr, optionDetect},
    {"filter", required_argument, nullptr, 'f'},
    {"force", no_argument, nullptr, optionForce},
    {"format", required_argument, nullptr, 't'},
    {"help", no_argument, nullptr, 'h'},
    {"info", no_argument, nullptr, optionInfo},
    {"jobs", required_argument, nullptr, 'j'},
    {"lang", required_argument, nullptr, optionLang},
    {"no-clobber", no_argument, nullptr, 'n'},
    {"output", required_argument, nullptr, 'o'},
    {"output-dir", required_argument, nullptr, 'O'},
    {"page", required_argument, nullptr, 'p'},
    {"page-lines", required_argument, nullptr, 'l'},
    {"paper", required_argument, nullptr, optionPaper},
    {"quiet", no_argument, nullptr, 'q'},
    {"recursive", no_argument, nullptr, 'r'},
    {"trace", no_argument, nullptr, optionTrace},
    {"verbose", no_argument, nullptr, 'v'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

constexpr uint32_t maxJobs = convert::maxJobs;

// A whole decimal number from 1 to `max`.
bool parseCount(const char *text, uint32_t &value, uint32_t max = UINT32_MAX)
{
    // strtoull itself would accept leading spaces and a sign, and would turn "-1" into a huge
    // number, so the first character has to be a digit.
    if (*text < '0' || *text > '9')
        return false;
    char *end;
    errno = 0;
    unsigned long long n = std::strtoull(text, &end, 10);
    // Refuses "12x" for its tail, "0", and numbers too large for strtoull or for `max`. `value` is
    // set only on success; "007" gives 7.
    if (*end != '\0' || errno != 0 || n == 0 || n > max)
        return false;
    value = uint32_t(n);
    return true;
}

// The long name of the option that getopt_long returned as `code`.
const char *longName(int code)
{
    // Several letters differ from the first letter of their long name, such as 't' for "format",
    // so the name is looked up.
    for (const option *o = longOptions; o->name != nullptr; ++o)
        if (o->val == code)
            return o->name;
    return "?";
}

// The option values that the renderer's own check takes: names as given.
struct RenderValues {
    // An empty charset means that none was given. Page 0 means the same, which no user can ask for
    // because parseCount() refuses 0.
    std::string format = "text", charset;
    uint32_t page = 0, pageLines = render::defaultPageLines;
};

// Takes the value of option `code`; false when it is not a valid one.
bool applyValue(int code, const char *value, CommandLine &c, RenderValues &r)
{
    // A repeated option overwrites its earlier value, so the last one counts. The value is stored
    // even when it is refused, which does no harm as parseCommandLine() then stops.
    switch (code) {
    case 'c': r.charset = value; return *value != '\0';
    case 'f': c.filterPath = value; return *value != '\0';
    case 'j': return parseCount(value, c.jobs, maxJobs);
    case 'l': return parseCount(value, r.pageLines);
    // An empty name is refused because checkCombination() takes an empty `outputFile` or
    // `outputDir` to mean that the option was not given.
    case 'o': c.outputFile = value; return *value != '\0';
    case 'O': c.outputDir = value; return *value != '\0';
    case 'p': return parseCount(value, r.page);
    case 't': r.format = value; return render::parseFormat(value, c.view.format);
    // Only checks that the paper is known. The sheet found and the message are dropped:
    // loadPdfResources() looks the name up again, and parseCommandLine() words the error.
    case optionPaper: {
        pdf::Paper paper;
        std::string ignored;
        c.view.paper = value;
        return pdf::findPaper(value, paper, ignored);
    }
    case optionLang: c.view.language = value; return pdf::validLanguage(value);
    default: return false;
    }
}

// Sets the flag of option `code`; false when it is no flag.
bool applyFlag(int code, CommandLine &c, RenderValues &r)
{
    // False is no error here: it sends parseCommandLine() on to applyValue() with the same code.
    switch (code) {
    case 'h': c.help = true; return true;
    case 'V': c.version = true; return true;
    case 'q': c.quiet = true; return true;
    case 'r': c.recursive = true; return true;
    case 'n': c.noClobber = true; return true;
    // Shares the field that --format sets, so the later of the two wins: "--trace -t html" asks
    // for html.
    case optionTrace: r.format = "trace"; return true;
    case optionInfo: c.info = true; return true;
    case optionForce: c.force = true; return true;
    case optionDetect: c.detect = true; return true;
    case 'v': c.view.verbose = true; return true;
    default: return false;
    }
}

// Options that make sense only together, or only apart.
bool checkCombination(const CommandLine &c, std::string &error)
{
    // The first rule broken gives the message, so "-r -o x a" is told about --output and not that
    // --recursive needs --output-dir. `error` has to be empty on entry, as its being empty
    // afterwards is the result.
    if (!c.outputFile.empty() && !c.outputDir.empty())
        error = "--output and --output-dir cannot be used together";
    else if (!c.outputFile.empty() && (c.files.size() > 1 || c.recursive))
        error = "--output takes one FILE; --output-dir takes several";
    else if (c.recursive && c.outputDir.empty())
        error = "--recursive needs --output-dir";
    else if (c.noClobber && c.outputDir.empty())
        error = "--no-clobber needs --output-dir";
    else if (c.noClobber && c.force)
        error = "--force and --no-clobber cannot be used together";
    else if (c.detect && (!c.outputFile.empty() || !c.outputDir.empty()))
        error = "--detect writes no output: it cannot be used with --output or --output-dir";
    return error.empty();
}

// The renderer's options, checked as every host checks them, the code
// page loaded, once all options are read.
bool settleOptions(const RenderValues &r, CommandLine &c, std::string &error)
{
    render::Given given;
    given.format = r.format;
    // Left unset when no --charset was given, so that settle() can tell this from a name.
    if (!r.charset.empty())
        given.charset = r.charset;
    given.page = r.page;
    given.pageLines = r.pageLines;
    render::OptionError refused = render::settle(given, c.view);
    if (!refused) {
        // --charset auto and --detect find each letter's page from its text.
        if (c.view.detect || c.detect)
            c.view.detector = std::make_shared<detect::Detector>();
        return true;
    }
    static constexpr std::pair<render::Option, const char *> names[] = {
        {render::Option::format, "--format"}, {render::Option::charset, "--charset"},
        {render::Option::page, "--page"}, {render::Option::pageLines, "--page-lines"}};
    // The result is used without a check for the end, so every option that settle() can refuse
    // needs a row in `names`.
    const char *name = std::find_if(std::begin(names), std::end(names), [&](const auto &n) {
                           return n.first == refused.option;
                       })->second;
    error = "invalid value '" + refused.value + "' for " + name;
    // A range fault puts the reason in brackets, "invalid value '0' for --page (reason)", any
    // other fault puts it after a colon.
    error += refused.fault == render::Fault::range ? " (" + refused.why + ")" : ": " + refused.why;
    return false;
}

}  // namespace

// Does nothing for formats other than pdf. It reads the format and code page from `options`, so it
// belongs after parseCommandLine() has settled them.
bool loadPdfResources(ViewOptions &options, std::string &error)
{
    if (options.format != render::Format::pdf)
        return true;
    pdf::Paper paper;
    auto resources = std::make_shared<pdf::PageResources>();
    if (!pdf::findPaper(options.paper, paper, error) ||
        !resources->load(options.codePage, paper, options.language, error))
        return false;
    // Set only once everything has loaded, so a failure leaves `options.pdf` as it was.
    options.pdf = std::move(resources);
    return true;
}

// "/usr/bin/zavar-view" gives "zavar-view", while "bin/" is kept whole because nothing follows its
// slash. The result may point into `argv0`, so it lasts only as long as that does.
const char *programName(const char *argv0)
{
    if (argv0 == nullptr || *argv0 == '\0')
        return "zavar-view";
    const char *slash = std::strrchr(argv0, '/');
    return slash != nullptr && slash[1] != '\0' ? slash + 1 : argv0;
}

// Reads the options one by one, then checks them together, since their order must not matter. On
// false, `error` holds the message, except when getopt_long has already printed its own.
bool parseCommandLine(int argc, char **argv, CommandLine &c, std::string &error)
{
    // getopt_long names the program by argv[0]: give it the short name.
    std::string name = programName(argc > 0 ? argv[0] : nullptr);
    // A list of our own, because getopt_long may reorder what it scans; the caller's argv stays as
    // it was. `name` has to live as long as the scan.
    std::vector<char *> args{name.data()};
    if (argc > 1)
        args.insert(args.end(), argv + 1, argv + argc);
    // Taken before the closing null is added, so that the null is not counted as an argument.
    const int count = int(args.size());
    args.push_back(nullptr);
    RenderValues values;
    optind = 0;  // a fresh scan
    for (int code; (code = ::getopt_long(count, args.data(), shortOptions, longOptions, nullptr)) != -1;) {
        // An unknown option or a missing value: getopt_long has written its message to stderr, so
        // `error` is left alone.
        if (code == '?')
            return false;
        if (applyFlag(code, c, values)) {
            // Help or version ends the scan at once. Later options are not looked at, no FILE is
            // stored and no combination is checked, but a mistake before it is still refused.
            if (c.help || c.version)
                return true;
            continue;
        }
        if (!applyValue(code, optarg, c, values)) {
            // The message names the long option even when the short one was typed: "-j 0" gives
            // "invalid value '0' for --jobs", followed by the range allowed.
            error = *optarg == '\0' ? "empty value for --" + std::string(longName(code))
                                    : "invalid value '" + std::string(optarg) + "' for --" + longName(code);
            if (code == 'j')
                error += " (1 to " + std::to_string(maxJobs) + ")";
            return false;
        }
    }
    // getopt_long normally moves the FILEs behind the options, so "a.ltr -q b.ltr" leaves both
    // from `optind` on.
    c.files.assign(args.begin() + optind, args.begin() + count);
    // Runs before "-" is filled in below, so the checks see only the FILEs that were really given.
    if (!checkCombination(c, error) || !settleOptions(values, c, error))
        return false;
    // No FILE means standard input, unless --info is all that was asked.
    if (c.files.empty() && !c.info)
        c.files.push_back("-");
    return true;
}

// The caller picks the stream and passes the name to show. The long text goes through fputs, so a
// '%' in it would need no doubling. It is kept by hand: a change to the option tables or to a
// default such as the 66 lines has to be made here too.
void writeHelp(std::FILE *to, const char *name)
{
    std::fprintf(to, "Usage: %s [OPTION]... [FILE]...\n", name);
    std::fputs(
        "Show letters of the format \"PC File 5.0 - Letter\" as text, HTML, JSON Lines,\n"
        "or as the output calls the filter makes.\n"
        "With no FILE, or when FILE is -, read standard input.\n"
        "\n"
        "  -t, --format=FORMAT    text (default), html, json, trace or pdf (PDF/A-2a)\n"
        "      --trace            the same as --format=trace\n"
        "  -c, --charset=NAME     what bytes 128-255 stand for: cp437 (default), any\n"
        "                         one-byte character set iconv knows (cp850, latin1...),\n"
        "                         raw: the bytes as they are, or auto: each letter's\n"
        "                         DOS code page found from its text (cp437 for plain\n"
        "                         ASCII or too little text to tell)\n"
        "      --detect           print each FILE's code page, how sure (0 to 1) and the\n"
        "                         next best, without showing it\n"
        "  -p, --page=N           show page N only (from 1)\n"
        "  -l, --page-lines=L     lines per page (default 66)\n"
        "      --paper=NAME       pdf: the sheets' paper (a4, letter, legal...; default:\n"
        "                         the system's, as libpaper gives it)\n"
        "      --lang=TAG         pdf: the letter's language (default und)\n"
        "  -o, --output=FILE      write the output of the one FILE to FILE\n"
        "  -O, --output-dir=DIR   write one output per FILE into DIR, named after the\n"
        "                         FILE with the format's extension (.txt, .html, ...)\n"
        "  -r, --recursive        with --output-dir: convert every file in the folders\n"
        "                         given as FILE, keeping their layout under DIR\n"
        "  -j, --jobs=N           convert N files at a time (default: one per processor\n"
        "                         with --output-dir, else 1)\n"
        "      --force            replace outputs that already exist in DIR\n"
        "  -n, --no-clobber       leave outputs that already exist in DIR as they are,\n"
        "                         counted as skipped\n"
        "  -q, --quiet            no progress line on a terminal\n"
        "  -v, --verbose          with --charset=auto: name each page found on stderr\n"
        "      --info             print the filter's identity and information items\n"
        "  -f, --filter=PATH      load the filter library from PATH\n"
        "  -h, --help             display this help and exit\n"
        "  -V, --version          output version information and exit\n"
        "\n"
        "Exit status is 0 if all went well, 1 if a FILE could not be shown or\n"
        "converted, 2 for a mistake in the command line.\n"
        "\n"
        "Report bugs to: " ZAVAR_VIEW_BUG_REPORT "\n"
        "Full documentation: man zavar-view\n",
        to);
}

void writeVersion(std::FILE *to)
{
    // The version is joined to the text at compile time, so ZAVAR_AVO_VERSION has to be a string
    // literal.
    std::fputs("zavar-view (zavar_avo) " ZAVAR_AVO_VERSION "\n"
               "Copyright (c) 2026 The zavar_avo authors.\n"
               "License MIT: <https://opensource.org/licenses/MIT>.\n"
               "This is free software: you are free to change and redistribute it.\n"
               "There is NO WARRANTY, to the extent permitted by law.\n",
               to);
}

}  // namespace zavar::view
