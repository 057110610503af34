// SPDX-License-Identifier: MIT
// The batch conversion of zavar-view -O for Python: the viewer's own
// planning and per-file conversion, with each file's outcome returned
// instead of printed.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>

#include "batch.h"
#include "document.h"
#include "native.h"

namespace zavar::py {
namespace {

using Task = std::tuple<std::string, std::optional<std::string>, uintmax_t, std::optional<std::string>>;

std::optional<std::string> maybe(const std::string &text)
{
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

// The listing of zavar-view -O DIR [-r] FILE...: every file found, the
// output it becomes, and why it is refused.  Existing outputs are left to
// the conversion, which knows whether it may replace them.
std::vector<Task> plan(const std::vector<std::string> &files, const std::string &outputDir,
                       const std::string &formatName, bool recursive)
{
    view::CommandLine command;
    command.view.format = format(formatName);
    if (outputDir.empty())
        throw pb::value_error("invalid value '' for output_dir: the folder the outputs go to");
    command.outputDir = outputDir;
    command.recursive = recursive;
    command.force = true;
    command.files = files;
    view::Plan planned;
    {
        pb::gil_scoped_release unlocked;
        planned = view::planBatch(command);
    }
    std::vector<Task> tasks;
    for (const view::Job &job : planned.jobs)
        tasks.emplace_back(job.input, maybe(job.output), job.size, maybe(job.error));
    return tasks;
}

// The reason of a caught message, naming only what the task does not.
std::string reason(const view::CaughtMessages &caught, const std::string &input, const std::string &output)
{
    if (caught.what.empty() || caught.what == input || caught.what == output)
        return caught.why;
    return caught.what + ": " + caught.why;
}

// Runs the conversions on their own threads while this one, the caller's,
// waits without the GIL, taking it now and then to look for signals: an
// interrupt lets the files being converted finish and starts no other.  The
// wait ends as soon as the conversions do, not at the next look.
class Conversion {
public:
    Conversion(const view::ViewOptions &options, bool force, std::vector<std::pair<std::string, std::string>> files)
        : options_(options), mode_(force ? view::OutputMode::replace : view::OutputMode::fresh),
          files_(std::move(files)), errors_(files_.size())
    {
    }

    std::vector<std::optional<std::string>> run(unsigned threads);

private:
    void convertOne(size_t i);
    bool finishedWithin(std::chrono::milliseconds wait);

    const view::ViewOptions &options_;
    view::OutputMode mode_;
    std::vector<std::pair<std::string, std::string>> files_;
    std::vector<std::optional<std::string>> errors_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable finished_;
    bool done_ = false;  // under mutex_
};

void Conversion::convertOne(size_t i)
{
    const auto &[input, output] = files_[i];
    if (stop_) {
        errors_[i] = "not converted: interrupted";
        return;
    }
    view::CaughtMessages caught;
    if (!view::convertToFile(filter(), options_, input, output, mode_))
        errors_[i] = caught.why.empty() ? "not converted" : reason(caught, input, output);
}

bool Conversion::finishedWithin(std::chrono::milliseconds wait)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return finished_.wait_for(lock, wait, [&] { return done_; });
}

std::vector<std::optional<std::string>> Conversion::run(unsigned threads)
{
    std::thread worker([&] {
        view::forEachJob(files_.size(), threads, [&](size_t i) { convertOne(i); });
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
        finished_.notify_one();
    });
    std::optional<pb::error_already_set> interrupt;
    {
        pb::gil_scoped_release unlocked;
        while (!finishedWithin(std::chrono::milliseconds(20))) {
            pb::gil_scoped_acquire locked;
            if (!interrupt && PyErr_CheckSignals() != 0) {
                interrupt.emplace();  // raised once the threads are joined
                stop_ = true;
            }
        }
        worker.join();
    }
    if (interrupt)
        throw *interrupt;
    return std::move(errors_);
}

// The options of a conversion, checked: ValueError names what is wrong.
view::ViewOptions viewOptions(const std::string &formatName, const std::string &charset)
{
    view::ViewOptions options;
    options.format = format(formatName);
    if (options.format != render::Format::trace || charset != "cp437")
        options.codePage = *codePage(charset);
    render::Options chosen{options.format, &options.codePage, 0, 66, {}};
    if (const char *why = render::invalidOptions(chosen))
        throw pb::value_error(std::string(why) + " (charset '" + charset + "', format '" + formatName + "')");
    if (options.format == render::Format::pdf)
        options.pdf = pdfResources(options);
    return options;
}

void checkOptions(const std::string &formatName, const std::string &charset) { viewOptions(formatName, charset); }

std::vector<std::optional<std::string>> convert(std::vector<std::pair<std::string, std::string>> files,
                                                const std::string &formatName, const std::string &charset,
                                                bool force, unsigned jobs)
{
    view::ViewOptions options = viewOptions(formatName, charset);
    std::string error;
    unsigned threads = view::batchThreads(jobs, error);
    if (threads == 0)
        return std::vector<std::optional<std::string>>(files.size(), error);
    Conversion conversion(options, force, std::move(files));
    return conversion.run(threads);
}

}  // namespace

void bindBatch(pb::module_ &m)
{
    m.def("plan", &plan, pb::arg("files"), pb::arg("output_dir"), pb::arg("format"), pb::arg("recursive"));
    m.def("check_options", &checkOptions, pb::arg("format"), pb::arg("charset"));
    m.def("convert", &convert, pb::arg("files"), pb::arg("format"), pb::arg("charset"), pb::arg("force"),
          pb::arg("jobs"));
}

}  // namespace zavar::py
