// SPDX-License-Identifier: MIT
// Run on the build machine: writes the C++ table of the code pages named
// on its command line, each byte's code point as the renderer's
// loadCodePage makes it from this machine's iconv, for the web module.
//   code_page_table OUTPUT.cpp cp437 cp852 ...
#include <cstdio>
#include <string>

#include "charset.h"

namespace {

// "cp852" is also "IBM852".
std::string aliasOf(const std::string &name)
{
    return name.rfind("cp", 0) == 0 ? "IBM" + name.substr(2) : name;
}

bool writeTable(std::FILE *out, const char *name)
{
    zavar::render::CodePage page;
    std::string error;
    if (!zavar::render::loadCodePage(name, page, error)) {
        std::fprintf(stderr, "code_page_table: %s\n", error.c_str());
        return false;
    }
    std::fprintf(out, "    {\"%s\", \"%s\", {", name, aliasOf(name).c_str());
    for (unsigned b = 0; b < 256; ++b)
        std::fprintf(out, "%s0x%04X,", b % 8 == 0 ? "\n        " : " ", unsigned(page.points[b]));
    std::fprintf(out, "\n    }},\n");
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: code_page_table OUTPUT.cpp NAME...\n");
        return 2;
    }
    std::FILE *out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(out, "// Written by code_page_table from the build machine's iconv.\n"
                      "#include \"code_pages.h\"\n\nnamespace zavar::web {\nnamespace {\n\n"
                      "constexpr render::BuiltInCodePage pages[] = {\n");
    bool ok = true;
    for (int i = 2; i < argc && ok; ++i)
        ok = writeTable(out, argv[i]);
    std::fprintf(out, "};\n\n}  // namespace\n\n"
                      "std::span<const render::BuiltInCodePage> builtInCodePages() { return pages; }\n\n"
                      "}  // namespace zavar::web\n");
    if (std::fclose(out) != 0 || !ok) {
        std::remove(argv[1]);
        return 1;
    }
    return 0;
}
