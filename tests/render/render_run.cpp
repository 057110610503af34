// SPDX-License-Identifier: MIT
#include "render_run.h"

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string_view>

#include "fake_host.h"

namespace rendering {

using namespace zavar::render;

namespace {

// The filter's entry points and the request's code page, or an exception.
struct Setup {
    EntryPoints filter;
    CodePage page;

    // Throws before anything is rendered, so callers never see a setup failure as a Status.
    explicit Setup(const Request &request)
    {
        if (!takeEntryPoints(VwGetRtns, filter))
            throw std::runtime_error("incomplete entry table");
        std::string error;
        if (!loadCodePage(request.charset, page, error))
            throw std::runtime_error(error);
    }
};

}  // namespace

Rendered render(const std::string &letterBytes, const Request &request)
{
    // Declared first because the options keep a pointer to setup.page, which has to live until the
    // rendering is over.
    const Setup setup(request);
    fake::MemoryFile file(letterBytes);
    Rendered result;
    StringSink sink(result.out, request.capacity);
    Options options{request.format, &setup.page, request.page, request.pageLines, request.title};
    result.status = renderLetter(setup.filter, file.host(), options, sink);
    return result;
}

std::vector<ReceivedLine> receivedLines(const std::string &letterBytes, const Request &request, Status &status)
{
    const Setup setup(request);
    fake::MemoryFile file(letterBytes);
    std::vector<ReceivedLine> lines;
    auto take = [](void *to, const Line &line) {
        // Copies text and command into strings of their own, so the collected lines do not depend
        // on the Line after this call.
        static_cast<std::vector<ReceivedLine> *>(to)->push_back(
            {line.number, std::string(line.text), std::string(line.command)});
        return true;
    };
    LineSink sink(take, &lines, request.capacity);
    Options options{request.format, &setup.page, request.page, request.pageLines, request.title};
    Renderer renderer(setup.filter, options, sink);
    status = renderer.open(file.host());
    if (status == Status::done) {
        // The default page 0 is raised to 1, while page 3 stays 3. finish() runs whether or not
        // the page was reached, and its answer replaces the one from open().
        if (renderer.skipTo(std::max(request.page, 1u)))
            renderer.readPage(true);
        status = renderer.finish();
    }
    return lines;
}

std::string letter(const std::string &body) { return "PC;5,letter\r\n" + body; }

std::string generatedLetter(unsigned seed, size_t size)
{
    using namespace std::string_view_literals;
    // Repeated entries weight the draw: a single space stands three times among the 31 pieces. The
    // sv suffix keeps "\0" one byte long, where a plain C string would be empty.
    static constexpr std::string_view pieces[] = {
        "Dear"sv, "reader"sv, ","sv, " "sv, " "sv, " "sv, "   "sv, "\t"sv, "\r\n"sv, "\n"sv, "\n"sv, ".GR"sv,
        ".EG"sv, ".FO"sv, ".FF"sv, ".gr"sv, "."sv, ".XY"sv, "<b>"sv, "&amp;"sv, "\"quoted\""sv, "\\"sv,
        "caf\x82"sv, "\xb0\xb1\xb2"sv, "\xff"sv, "\x7f"sv, "\x1a"sv, "\0"sv, "x.GR"sv, "          "sv,
        "\x85\x9c"sv,
    };
    // The standard fixes this engine's sequence, so a seed gives the same draws on every platform.
    std::mt19937 random(seed);
    std::string body;
    // The longest piece has 10 bytes, so a size of 3000 gives 3000 to 3009 before the ending.
    while (body.size() < size) {
        body += pieces[random() % std::size(pieces)];
    }
    // Half of them end without a line feed, a third of those in spaces.
    if (random() % 2 == 0)
        body += random() % 3 == 0 ? "  " : "\n";
    return letter(body);
}

}  // namespace rendering
