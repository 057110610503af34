#include "command_line.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zavar::view {
namespace {

// A whole decimal number from 1 to 2^32 - 1.
bool parseCount(const char *text, uint32_t &value)
{
    if (*text < '0' || *text > '9')
        return false;
    char *end;
    errno = 0;
    unsigned long long n = std::strtoull(text, &end, 10);
    if (*end != '\0' || errno != 0 || n == 0 || n > UINT32_MAX)
        return false;
    value = uint32_t(n);
    return true;
}

// The value of an option: after '=' in the same word, or the next word.
bool optionValue(const char *word, size_t nameLength, int argc, char **argv, int &i, const char *&value)
{
    if (word[nameLength] == '=') {
        value = word + nameLength + 1;
        return true;
    }
    if (i + 1 >= argc)
        return false;
    value = argv[++i];
    return true;
}

bool applyValue(const std::string &name, const char *value, CommandLine &c, std::string &error)
{
    bool ok = true;
    if (name == "--page")
        ok = parseCount(value, c.view.page);
    else if (name == "--page-lines")
        ok = parseCount(value, c.view.pageLines);
    else if (name == "--charset") {
        if (!render::loadCodePage(value, c.view.codePage, error))
            return false;
    } else if (name == "--format")
        ok = render::parseFormat(value, c.view.format);
    else
        c.filterPath = value;
    if (!ok)
        error = "invalid value '" + std::string(value) + "' for " + name;
    return ok;
}

bool isValueOption(const std::string &name)
{
    return name == "--page" || name == "--page-lines" || name == "--charset" || name == "--filter" ||
           name == "--format";
}

bool applyFlag(const std::string &name, CommandLine &c)
{
    if (name == "--trace")
        c.view.format = render::Format::trace;
    else if (name == "--info")
        c.info = true;
    else if (name == "--help" || name == "-h")
        c.help = true;
    else if (name == "--version")
        c.version = true;
    else
        return false;
    return true;
}

}  // namespace

bool parseCommandLine(int argc, char **argv, CommandLine &c, std::string &error)
{
    if (!render::loadCodePage("cp437", c.view.codePage, error))
        return false;
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        const char *word = argv[i];
        if (optionsEnd || word[0] != '-' || std::strcmp(word, "-") == 0) {
            c.files.push_back(word);
            continue;
        }
        if (std::strcmp(word, "--") == 0) {
            optionsEnd = true;
            continue;
        }
        std::string name(word, std::strcspn(word, "="));
        const char *value;
        if (isValueOption(name)) {
            if (!optionValue(word, name.size(), argc, argv, i, value)) {
                error = "option " + name + " needs an argument";
                return false;
            }
            if (!applyValue(name, value, c, error))
                return false;
        } else if (name.size() != std::strlen(word) || !applyFlag(name, c)) {
            error = "unknown option '" + std::string(word) + "'";
            return false;
        }
    }
    render::Options chosen{c.view.format, &c.view.codePage, c.view.page, c.view.pageLines, {}};
    if (const char *why = render::invalidOptions(chosen)) {
        error = why;
        return false;
    }
    if (c.files.empty() && !c.info && !c.help && !c.version) {
        error = "no file given";
        return false;
    }
    return true;
}

void writeUsage(std::FILE *to)
{
    std::fputs("Usage: zavar-view [OPTIONS] FILE...\n"
               "Shows letters of the format \"PC File 5.0 - Letter\" as text, or as the\n"
               "output calls the filter makes.  A FILE of \"-\" is standard input.\n"
               "\n"
               "  --format FORMAT   text (default), html, json (JSON Lines) or trace\n"
               "  --trace           print every output routine call, one per line\n"
               "  --info            print the filter's identity and information items 1-12\n"
               "  --page N          show page N only (from 1)\n"
               "  --page-lines L    lines per page (default 66)\n"
               "  --charset NAME    bytes 128-255 in any one-byte code page iconv knows:\n"
               "                    cp437 (default), cp850, cp1252, latin1, ...; raw: as they are\n"
               "  --filter PATH     load the filter from PATH\n"
               "  --help            show this help and exit\n"
               "  --version         show the version and exit\n",
               to);
}

}  // namespace zavar::view
