// SPDX-License-Identifier: MIT
// The batch conversion of zavar-view -O for Python: the conversion
// library's planning and per-file conversion, each file's outcome returned
// as a value.  Paths cross as bytes, as the system names files, so that a
// name that is not UTF-8 is converted as the viewer converts it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>

#include "convert.h"
#include "native.h"
#include "quote.h"

namespace zavar::py {
namespace {

using Task = std::tuple<pb::bytes, std::optional<pb::bytes>, uintmax_t, std::optional<pb::bytes>>;
// What became of a file: the outcome's name and, when it failed, why.
using Outcome = std::pair<const char *, std::optional<pb::bytes>>;

// The outcomes as Result.outcome names them.
const char *outcomeName(convert::Outcome outcome)
{
    switch (outcome) {
    case convert::Outcome::converted: return "converted";
    case convert::Outcome::skipped: return "skipped";
    case convert::Outcome::exists: return "exists";
    case convert::Outcome::notLetter: return "not-letter";
    case convert::Outcome::systemError: return "system-error";
    case convert::Outcome::inputIsOutput: return "input-is-output";
    case convert::Outcome::isInput: return "is-input";
    case convert::Outcome::sameOutput: return "same-output";
    case convert::Outcome::standardInput: return "standard-input";
    case convert::Outcome::noRoom: return "no-room";
    case convert::Outcome::interrupted: return "interrupted";
    case convert::Outcome::noResources: return "no-resources";
    }
    return "failed";
}

std::optional<pb::bytes> maybe(const std::string &text)
{
    return text.empty() ? std::nullopt : std::optional<pb::bytes>(pb::bytes(text));
}

// The mode of `existing`: "fresh", "keep" or "replace".
convert::OutputMode outputMode(const std::string &existing)
{
    return existing == "replace" ? convert::OutputMode::replace
           : existing == "keep"  ? convert::OutputMode::keep
                                 : convert::OutputMode::fresh;
}

// The listing of zavar-view -O DIR [-r] FILE...: every file found, the
// output it becomes, and why it is refused.  Existing outputs are left to
// the conversion, which knows whether it may replace them.
std::vector<Task> plan(const std::vector<std::string> &files, const std::string &outputDir,
                       const std::string &formatName, bool recursive)
{
    convert::Request request{files, outputDir, format(formatName), recursive, convert::OutputMode::replace};
    if (outputDir.empty())
        throw pb::value_error("invalid value '' for output_dir: the folder the outputs go to");
    convert::Plan planned;
    {
        pb::gil_scoped_release unlocked;
        planned = convert::planBatch(request);
    }
    std::vector<Task> tasks;
    for (const convert::Job &job : planned.jobs)
        tasks.emplace_back(pb::bytes(job.input), maybe(job.output), job.size,
                           job.toConvert() ? std::nullopt : maybe(convert::reason(job.planned, job.input, job.output)));
    return tasks;
}

// Runs the conversions on their own threads while this one, the caller's,
// waits without the GIL, taking it now and then to look for signals: an
// interrupt lets the files being converted finish and starts no other.  The
// wait ends as soon as the conversions do, not at the next look.
class Conversion {
public:
    Conversion(const render::Settings &settings, const convert::Services &services, convert::OutputMode mode,
               std::vector<std::pair<std::string, std::string>> files)
        : settings_(settings), services_(services), mode_(mode), files_(std::move(files)), results_(files_.size())
    {
    }

    std::vector<convert::Result> run(unsigned threads);

private:
    void convertOne(size_t i);
    bool finishedWithin(std::chrono::milliseconds wait);

    const render::Settings &settings_;
    const convert::Services services_;
    convert::OutputMode mode_;
    std::vector<std::pair<std::string, std::string>> files_;
    std::vector<convert::Result> results_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable finished_;
    bool done_ = false;  // under mutex_
};

void Conversion::convertOne(size_t i)
{
    const auto &[input, output] = files_[i];
    if (stop_)
        results_[i].outcome = convert::Outcome::interrupted;
    else
        results_[i] = convert::convertToFile(filter(), settings_, input, output, mode_, services_);
}

bool Conversion::finishedWithin(std::chrono::milliseconds wait)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return finished_.wait_for(lock, wait, [&] { return done_; });
}

std::vector<convert::Result> Conversion::run(unsigned threads)
{
    std::thread worker([&] {
        convert::forEachJob(files_.size(), threads, [&](size_t i) { convertOne(i); });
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
    return std::move(results_);
}

// The options of a conversion, checked as render() checks them.
render::Settings conversionOptions(pb::handle format, pb::handle charset)
{
    return settleOptions(format, charset, pb::int_(0), pb::int_(render::defaultPageLines), false);
}

std::vector<Outcome> convertFiles(std::vector<std::pair<std::string, std::string>> files, pb::handle format,
                                  pb::handle charset, const std::string &existing, unsigned jobs)
{
    render::Settings settings = conversionOptions(format, charset);
    // A batch's PDFs take the system's paper and no language, as -O does.
    std::shared_ptr<const pdf::PageResources> pdf;
    if (settings.format == render::Format::pdf)
        pdf = pdfResources(settings, "", "und");
    const convert::Services services{settings.detect ? &detector() : nullptr, pdf.get()};
    convert::Result noRoom;
    unsigned threads = convert::batchThreads(jobs, noRoom);
    std::vector<convert::Result> results(files.size(), noRoom);
    std::vector<std::pair<std::string, std::string>> named = files;
    if (threads != 0) {
        Conversion conversion(settings, services, outputMode(existing), std::move(files));
        results = conversion.run(threads);
    }
    std::vector<Outcome> outcomes;
    for (size_t i = 0; i < results.size(); ++i)
        outcomes.emplace_back(outcomeName(results[i].outcome),
                              results[i].failed()
                                  ? maybe(convert::reason(results[i], named[i].first, named[i].second))
                                  : std::nullopt);
    return outcomes;
}

}  // namespace

void bindBatch(pb::module_ &m)
{
    m.attr("max_jobs") = convert::maxJobs;
    m.def("quote_name", [](const std::string &name) { return pb::bytes(convert::quoteName(name)); },
          pb::arg("name"));
    m.def("summary", &convert::summary, pb::arg("converted"), pb::arg("skipped"), pb::arg("failed"),
          pb::arg("count_skipped"));
    m.def("check_options", [](pb::handle format, pb::handle charset) { conversionOptions(format, charset); },
          pb::arg("format"), pb::arg("charset"));
    m.def("plan", &plan, pb::arg("files"), pb::arg("output_dir"), pb::arg("format"), pb::arg("recursive"));
    m.def("convert", &convertFiles, pb::arg("files"), pb::arg("format"), pb::arg("charset"), pb::arg("existing"),
          pb::arg("jobs"));
}

}  // namespace zavar::py
