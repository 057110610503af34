// SPDX-License-Identifier: MIT
#include "batch.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "descriptor_sink.h"
#include "document.h"
#include "output_file.h"
#include "quote.h"

namespace zavar::view {
namespace {

namespace fs = std::filesystem;

// `name` with its extension, if it has one, replaced by the format's.
std::string outputName(const std::string &name, render::Format format)
{
    size_t dot = name.rfind('.');
    return (dot == std::string::npos || dot == 0 ? name : name.substr(0, dot)) + render::formatExtension(format);
}

// The folder's own name, kept under the output directory as cp -r keeps
// it; none for ".", ".." and "/", which name no folder of their own.
std::string folderName(const std::string &folder)
{
    std::string name = fs::path(folder).lexically_normal().filename().string();
    if (name.empty())
        name = fs::path(folder).lexically_normal().parent_path().filename().string();
    return name == "." || name == ".." || name.empty() ? std::string() : name + "/";
}

class Planner {
public:
    Planner(const CommandLine &command, Plan &plan) : command_(command), plan_(plan) {}

    bool start();
    void addArgument(const std::string &file);
    void check();

private:
    void walk(const std::string &folder, const std::string &under);
    void add(const std::string &input, const std::string &output, const struct stat &status);
    void refuse(const std::string &what, const std::string &why);
    void refuse(Job &job, const std::string &what, const std::string &why);
    void refuseInput(const std::string &input, const std::string &why);

    const CommandLine &command_;
    Plan &plan_;
    std::set<FileId> outputFolders_;  // where outputs go: never walked as inputs
    std::set<FileId> inputs_;
    std::map<std::string, std::string> outputs_;  // output path: its input
};

void Planner::refuse(const std::string &what, const std::string &why)
{
    plan_.messages.emplace_back(what, why);
    ++plan_.failed;
}

// The job's reason names only what the job does not name itself.
void Planner::refuse(Job &job, const std::string &what, const std::string &why)
{
    refuse(what, why);
    job.error = what == job.input || what == job.output ? why : what + ": " + why;
}

// A file found that gets no job: listed, with why.
void Planner::refuseInput(const std::string &input, const std::string &why)
{
    plan_.jobs.push_back({input, {}, 0, {}});
    refuse(plan_.jobs.back(), input, why);
}

// Makes the output directory; false, after a message, when it cannot be:
// then no FILE is converted.  The output directory, and each folder's own
// place in it, lie where the walk must not take earlier outputs for inputs.
bool Planner::start()
{
    std::error_code error;
    fs::create_directories(command_.outputDir, error);
    struct stat status;
    if (!error && ::stat(command_.outputDir.c_str(), &status) != 0)
        error.assign(errno, std::generic_category());
    else if (!error && !S_ISDIR(status.st_mode))
        error.assign(ENOTDIR, std::generic_category());
    if (error) {
        refuse(command_.outputDir, error.message());
        --plan_.failed;  // the letters found fail, not the folder
        return false;
    }
    outputFolders_.insert(fileId(status));
    for (const std::string &file : command_.files) {
        struct stat folder, place;
        std::string placed = command_.outputDir + "/" + folderName(file);
        if (::stat(file.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode) && ::stat(placed.c_str(), &place) == 0 &&
            S_ISDIR(place.st_mode))
            outputFolders_.insert(fileId(place));
    }
    return true;
}

void Planner::addArgument(const std::string &file)
{
    if (file == "-") {
        refuseInput(file, "standard input has no name to give its output; use --output");
        return;
    }
    struct stat status;
    if (::stat(file.c_str(), &status) != 0) {
        refuseInput(file, std::strerror(errno));
        return;
    }
    if (S_ISDIR(status.st_mode) && command_.recursive) {
        walk(file, folderName(file));
        return;
    }
    // Anything else goes to the conversion, which tells why it is no letter.
    add(file, command_.outputDir + "/" + outputName(fs::path(file).filename().string(), command_.view.format),
        status);
}

// Adds every regular file in `folder` and the folders below it, in name
// order; `under` is where they go in the output directory.
void Planner::walk(const std::string &folder, const std::string &under)
{
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    if (error) {
        refuseInput(folder, error.message());
        return;
    }
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        std::string path = folder + (folder.ends_with('/') ? "" : "/") + name;
        struct stat status;
        if (::lstat(path.c_str(), &status) != 0)
            refuseInput(path, std::strerror(errno));
        else if (S_ISDIR(status.st_mode) && outputFolders_.count(fileId(status)) == 0)
            walk(path, under + name + "/");
        else if (S_ISREG(status.st_mode))
            add(path, command_.outputDir + "/" + under + outputName(name, command_.view.format), status);
        // Symbolic links, devices and FIFOs are no files of the folder.
    }
}

void Planner::add(const std::string &input, const std::string &output, const struct stat &status)
{
    // An input refused here is still no file to replace.
    if (S_ISREG(status.st_mode))
        inputs_.insert(fileId(status));
    auto [earlier, fresh] = outputs_.emplace(output, input);
    plan_.jobs.push_back({input, output, uintmax_t(status.st_size), {}});
    if (!fresh)
        refuse(plan_.jobs.back(), input,
               "its output " + quoteName(output) + " is also the output of " + quoteName(earlier->second));
}

// Refuses the jobs whose output would replace an input, or an existing
// file without --force, and makes the folders of the others.
void Planner::check()
{
    for (Job &job : plan_.jobs) {
        struct stat output, input;
        std::error_code error;
        if (!job.error.empty())
            continue;
        if (::stat(job.output.c_str(), &output) == 0) {
            if (::stat(job.input.c_str(), &input) == 0 && fileId(input) == fileId(output))
                refuse(job, job.input, "input file is output file");
            else if (inputs_.count(fileId(output)) != 0)
                refuse(job, job.output, "is an input file: not replaced");
            else if (!command_.force)
                refuse(job, job.output, std::strerror(EEXIST));
        } else if (fs::create_directories(fs::path(job.output).parent_path(), error), error) {
            refuse(job, fs::path(job.output).parent_path().string(), error.message());
        }
    }
}

// The line "done/total files, bytes, name" on a terminal's standard error,
// redrawn at most ten times a second.
class Progress {
public:
    Progress(const std::vector<Job> &jobs, bool shown) : total_(jobs.size()), shown_(shown)
    {
        setProgressShown(shown);
    }
    ~Progress()
    {
        if (shown_)
            std::fputs("\r\033[K", stderr);
        setProgressShown(false);
    }

    void finished(const Job &job)
    {
        if (!shown_)
            return;
        std::lock_guard<std::mutex> lock(mutex_);
        ++done_;
        bytes_ += job.size;
        auto now = std::chrono::steady_clock::now();
        if (now - drawn_ < std::chrono::milliseconds(100) && done_ != total_)
            return;
        drawn_ = now;
        std::fprintf(stderr, "\r\033[K%zu/%zu files, %ju KiB, %s", done_, total_, bytes_ / 1024,
                     quoteName(job.input).c_str());
    }

private:
    std::mutex mutex_;
    size_t total_, done_ = 0;
    uintmax_t bytes_ = 0;
    std::chrono::steady_clock::time_point drawn_;
    bool shown_;
};

// Converts every job, `threads` at a time; how many failed.
unsigned runJobs(const Filter &filter, const CommandLine &command, const std::vector<Job> &jobs, unsigned threads)
{
    Progress progress(jobs, !command.quiet && ::isatty(STDERR_FILENO) == 1);
    std::atomic<unsigned> failed{0};
    OutputMode mode = command.force ? OutputMode::replace : OutputMode::fresh;
    forEachJob(jobs.size(), threads, [&](size_t i) {
        if (!convertToFile(filter, command.view, jobs[i].input, jobs[i].output, mode))
            ++failed;
        progress.finished(jobs[i]);
    });
    return failed;
}

// Each job holds its input and output open, and the folder of each.
constexpr long descriptorsPerJob = 4;
// Kept free beside the jobs, for what the C library opens on its own.
constexpr long spareDescriptors = 2;

// How many jobs of `wanted` the limit on open files leaves room for.  A
// limit that would leave room even with a thousand other files open is not
// counted out.
unsigned jobsWithinDescriptors(unsigned wanted, long &limit)
{
    limit = 0;
    struct rlimit open;
    if (::getrlimit(RLIMIT_NOFILE, &open) != 0 || open.rlim_cur == RLIM_INFINITY ||
        open.rlim_cur >= rlim_t(wanted) * descriptorsPerJob + spareDescriptors + 1024)
        return wanted;
    limit = long(open.rlim_cur);
    long taken = 0;
    for (int fd = 0; fd < limit; ++fd)
        taken += ::fcntl(fd, F_GETFD) != -1;
    long room = (limit - taken - spareDescriptors) / descriptorsPerJob;
    return unsigned(std::clamp<long>(room, 0, wanted));
}

}  // namespace

Plan planBatch(const CommandLine &command)
{
    Plan plan;
    Planner planner(command, plan);
    bool started = planner.start();
    for (const std::string &file : command.files)
        planner.addArgument(file);
    if (started) {
        planner.check();
        return plan;
    }
    const std::string why = plan.messages.front().first + ": " + plan.messages.front().second;
    for (Job &job : plan.jobs)
        if (job.error.empty()) {
            job.error = why;
            ++plan.failed;
        }
    return plan;
}

void forEachJob(size_t count, unsigned threads, const std::function<void(size_t)> &convert)
{
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i; (i = next++) < count;)
            convert(i);
    };
    std::vector<std::thread> pool;
    try {
        while (pool.size() + 1 < std::min<size_t>(threads, count))
            pool.emplace_back(work);
    } catch (const std::system_error &) {
        // No more threads to be had: the ones running share the work.
    }
    work();
    for (std::thread &thread : pool)
        thread.join();
}

unsigned batchThreads(unsigned jobs, std::string &error)
{
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    unsigned wanted = jobs != 0 ? jobs : online > 0 ? unsigned(online) : 1;
    long limit;
    unsigned threads = jobsWithinDescriptors(wanted, limit);
    if (threads == 0)
        error = "the limit of " + std::to_string(limit) + " open files leaves no room for one job";
    return threads;
}

int convertAll(const Filter &filter, const CommandLine &command)
{
    Plan plan = planBatch(command);
    for (const auto &[what, why] : plan.messages)
        complain(what, why);
    std::vector<Job> jobs;
    std::copy_if(plan.jobs.begin(), plan.jobs.end(), std::back_inserter(jobs),
                 [](const Job &job) { return job.error.empty(); });
    std::string error;
    unsigned threads = batchThreads(command.jobs, error);
    if (threads == 0 && !jobs.empty()) {
        complain(error);
        plan.failed += unsigned(jobs.size());
        jobs.clear();
    }
    unsigned failed = runJobs(filter, command, jobs, threads);
    std::fprintf(stderr, "%zu converted, %u failed\n", jobs.size() - failed, plan.failed + failed);
    return plan.failed + failed == 0 ? 0 : 1;
}

bool convertToFile(const Filter &filter, const ViewOptions &options, const std::string &input,
                   const std::string &output, OutputMode mode)
{
    // The file it may replace must not be the input.
    struct stat existing;
    FileId replaced;
    bool exists = ::stat(output.c_str(), &existing) == 0;
    if (exists)
        replaced = fileId(existing);
    // An output that stands already is refused before the work, as the
    // commit would refuse it after.
    if (exists && mode == OutputMode::fresh) {
        complain(output, std::strerror(EEXIST));
        return false;
    }
    OutputFile file;
    if (!(mode == OutputMode::asNamed ? file.createAsNamed(output) : file.create(output))) {
        complain(output, std::strerror(errno));
        return false;
    }
    DescriptorSink sink(file.fd());
    bool shown = showFile(filter, input, options, sink, exists ? &replaced : nullptr);
    if (sink.failed()) {
        complain(output, std::strerror(sink.error()));
        return false;
    }
    if (shown && !file.commit(mode != OutputMode::fresh)) {
        complain(output, std::strerror(errno));
        return false;
    }
    return shown;
}

}  // namespace zavar::view
