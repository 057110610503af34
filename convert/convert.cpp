// SPDX-License-Identifier: MIT
#include "convert.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sched.h>
#include <set>
#include <sys/resource.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "output_file.h"
#include "posix_file.h"
#include "quote.h"
#include "sample.h"

namespace zavar::convert {
namespace {

namespace fs = std::filesystem;

Result failure(Outcome outcome, const std::string &path, int error = 0, const std::string &other = {},
               const std::string &output = {})
{
    return {outcome, error, path, other, output, {}};
}

Result systemError(const std::string &path, int error) { return failure(Outcome::systemError, path, error); }

// Standard input is read through a copy of its descriptor, which shares its
// offset: closing the copy leaves it open for a later "-", which reads on
// from where this one stopped.
HostFile *openInput(const std::string &name)
{
    if (name != "-")
        return zavar::host::openFile(name.c_str());
    int fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    return fd < 0 ? nullptr : zavar::host::adoptDescriptor(fd);
}

// A PDF is dated by its letter's file.
pdf::Letter letterOf(HostFile *host)
{
    struct stat status;
    const bool regular = zavar::host::statFile(host, &status) == 0 && S_ISREG(status.st_mode);
    return {host, regular ? status.st_mtime : std::time_t(-1), [host] { return zavar::host::readError(host) != 0; }};
}

// The HTML title: the file's own name, without its folders.
std::string titleOf(const std::string &name)
{
    if (name == "-")
        return "standard input";
    size_t slash = name.rfind('/');
    return slash != std::string::npos && slash + 1 < name.size() ? name.substr(slash + 1) : name;
}

bool isFile(HostFile *host, const FileId &file)
{
    struct stat status;
    return zavar::host::statFile(host, &status) == 0 && S_ISREG(status.st_mode) && fileId(status) == file;
}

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
    Planner(const Request &request, Plan &plan) : request_(request), plan_(plan) {}

    bool start();
    void addArgument(const std::string &file);
    void check();

private:
    void walk(const std::string &folder, const std::string &under);
    void add(const std::string &input, const std::string &output, const struct stat &status);
    void refuse(Job &job, Result why);
    void refuseInput(const std::string &input, Result why);

    const Request &request_;
    Plan &plan_;
    std::set<FileId> outputFolders_;  // where outputs go: never walked as inputs
    std::set<FileId> inputs_;
    std::map<std::string, std::string> outputs_;  // output path: its input
};

void Planner::refuse(Job &job, Result why)
{
    plan_.messages.push_back(why);
    ++plan_.failed;
    job.planned = std::move(why);
}

// A file found that gets no job: listed, with why.
void Planner::refuseInput(const std::string &input, Result why)
{
    plan_.jobs.push_back({input, {}, 0, {}});
    refuse(plan_.jobs.back(), std::move(why));
}

// Makes the output directory; false, with the reason as the first
// message, when it cannot be.  The output directory, and each folder's own
// place in it, lie where the walk must not take earlier outputs for inputs.
bool Planner::start()
{
    std::error_code error;
    fs::create_directories(request_.outputDir, error);
    struct stat status;
    if (!error && ::stat(request_.outputDir.c_str(), &status) != 0)
        error.assign(errno, std::generic_category());
    else if (!error && !S_ISDIR(status.st_mode))
        error.assign(ENOTDIR, std::generic_category());
    if (error) {
        plan_.messages.push_back(systemError(request_.outputDir, error.value()));
        return false;
    }
    outputFolders_.insert(fileId(status));
    for (const std::string &file : request_.files) {
        struct stat folder, place;
        std::string placed = request_.outputDir + "/" + folderName(file);
        if (::stat(file.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode) && ::stat(placed.c_str(), &place) == 0 &&
            S_ISDIR(place.st_mode))
            outputFolders_.insert(fileId(place));
    }
    return true;
}

void Planner::addArgument(const std::string &file)
{
    if (file == "-") {
        refuseInput(file, failure(Outcome::standardInput, file));
        return;
    }
    struct stat status;
    if (::stat(file.c_str(), &status) != 0) {
        refuseInput(file, systemError(file, errno));
        return;
    }
    if (S_ISDIR(status.st_mode) && request_.recursive) {
        walk(file, folderName(file));
        return;
    }
    // Anything else goes to the conversion, which tells why it is no letter.
    add(file, request_.outputDir + "/" + outputName(fs::path(file).filename().string(), request_.format), status);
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
        refuseInput(folder, systemError(folder, error.value()));
        return;
    }
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        std::string path = folder + (folder.ends_with('/') ? "" : "/") + name;
        struct stat status;
        if (::lstat(path.c_str(), &status) != 0)
            refuseInput(path, systemError(path, errno));
        else if (S_ISDIR(status.st_mode) && outputFolders_.count(fileId(status)) == 0)
            walk(path, under + name + "/");
        else if (S_ISREG(status.st_mode))
            add(path, request_.outputDir + "/" + under + outputName(name, request_.format), status);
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
        refuse(plan_.jobs.back(), failure(Outcome::sameOutput, input, 0, earlier->second, output));
}

// Refuses the jobs whose output would replace an input, or an existing
// file where the request refuses it, skips those it keeps, and makes the
// folders of the others.
void Planner::check()
{
    for (Job &job : plan_.jobs) {
        struct stat output, input;
        std::error_code error;
        if (!job.toConvert())
            continue;
        if (::stat(job.output.c_str(), &output) == 0) {
            if (::stat(job.input.c_str(), &input) == 0 && fileId(input) == fileId(output))
                refuse(job, failure(Outcome::inputIsOutput, job.input));
            else if (inputs_.count(fileId(output)) != 0)
                refuse(job, failure(Outcome::isInput, job.output));
            else if (request_.existing == OutputMode::fresh)
                refuse(job, failure(Outcome::exists, job.output, EEXIST));
            else if (request_.existing == OutputMode::keep) {
                job.planned = failure(Outcome::skipped, job.output);
                ++plan_.skipped;
            }
        } else if (fs::create_directories(fs::path(job.output).parent_path(), error), error) {
            refuse(job, systemError(fs::path(job.output).parent_path().string(), error.value()));
        }
    }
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

std::string reason(const Result &result)
{
    switch (result.outcome) {
    case Outcome::converted:
    case Outcome::skipped: return {};
    case Outcome::exists: return std::strerror(EEXIST);
    case Outcome::notLetter: return "not a letter (incomplete header)";
    case Outcome::systemError: return std::strerror(result.error);
    case Outcome::inputIsOutput: return "input file is output file";
    case Outcome::isInput: return "is an input file: not replaced";
    case Outcome::sameOutput: return "its output " + quoteName(result.output) + " is also the output of " + quoteName(result.other);
    case Outcome::standardInput: return "standard input has no name to give its output; use --output";
    case Outcome::noRoom: return "the limit of " + result.other + " open files leaves no room for one job";
    case Outcome::interrupted: return "not converted: interrupted";
    case Outcome::noResources: return result.other;
    }
    return {};
}

std::string reason(const Result &result, const std::string &input, const std::string &output)
{
    std::string why = reason(result);
    if (result.path.empty() || result.path == input || result.path == output)
        return why;
    return result.path + ": " + why;
}

FileSink::FileSink(int fd, void (*onError)(int)) : Sink(writeAll, this), fd_(fd), onError_(onError) {}

bool FileSink::writeAll(void *context, const char *bytes, size_t size)
{
    auto *self = static_cast<FileSink *>(context);
    while (size > 0) {
        ssize_t n = ::write(self->fd_, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            if (self->onError_ != nullptr)
                self->onError_(errno);
            self->error_ = errno;
            if (self->reading_ != nullptr)
                zavar::host::cancelReads(self->reading_);
            return false;
        }
        bytes += n;
        size -= size_t(n);
    }
    return true;
}

namespace {

// The PDF of `letter` in the page options.codePage, with that page's
// resources.
void renderPdfIn(const render::EntryPoints &filter, const pdf::Letter &letter, const render::Options &options,
                 const pdf::PageResources &pages, render::Sink &out, Rendered &done)
{
    const pdf::Resources *resources = pages.forPage(*options.codePage, done.unavailable);
    done.status = resources != nullptr ? pdf::renderPdf(filter, letter, options, *resources, out)
                                       : render::Status::outputFailed;
}

}  // namespace

Rendered renderWith(const render::EntryPoints &filter, const pdf::Letter &letter, const render::Settings &settings,
                    std::string_view title, const Services &services, render::Sink &out)
{
    Rendered done;
    render::Options options = settings.options(title);
    const bool detect = settings.detect && services.detector != nullptr;
    if (settings.format != render::Format::pdf || services.pdf == nullptr) {
        done.status = detect ? detect::renderDetected(filter, letter.host, options, *services.detector, out,
                                                      &done.detected, services.answer)
                             : render::renderLetter(filter, letter.host, options, out);
    } else if (!detect) {
        renderPdfIn(filter, letter, options, *services.pdf, out, done);
    } else {
        // The page first, from the sample; then the whole letter, the
        // sample's bytes again from memory, in that page with its fonts.
        detect::SampledLetter sampled(filter, letter.host);
        done.detected = services.detector->detect(sampled.text(), services.answer);
        if (done.detected.page != nullptr)
            options.codePage = done.detected.page;
        pdf::Letter whole = letter;
        whole.host = sampled.host();
        renderPdfIn(filter, whole, options, *services.pdf, out, done);
    }
    return done;
}

Result renderFile(const Filter &filter, const std::string &name, const render::Settings &settings, FileSink &out,
                  const FileId *output, const Services &services)
{
    HostFile *host = openInput(name);
    if (host == nullptr)
        return systemError(name, errno);
    if (output != nullptr && isFile(host, *output)) {
        host->xClose(host);
        return failure(Outcome::inputIsOutput, name);
    }
    const std::string title = titleOf(name);
    out.setReading(host);
    const pdf::Letter letter = settings.format == render::Format::pdf ? letterOf(host) : pdf::Letter{host, -1, {}};
    Rendered rendered = renderWith(filter.entry, letter, settings, title, services, out);
    out.setReading(nullptr);
    // The filter takes a failed read for the end of the input: the host
    // tells the user why it ended.
    int error = zavar::host::readError(host);
    host->xClose(host);
    if (!rendered.unavailable.empty())
        return failure(Outcome::noResources, name, 0, rendered.unavailable);
    if (rendered.status == render::Status::noMemory)
        return systemError(name, ENOMEM);
    if (error != 0 && !out.failed())
        return systemError(name, error);
    if (rendered.status == render::Status::notLetter)
        return failure(Outcome::notLetter, name);
    Result done;
    done.detected = std::move(rendered.detected);
    return done;
}

Result detectFile(const Filter &filter, const std::string &name, const detect::Detector &detector)
{
    HostFile *host = openInput(name);
    if (host == nullptr)
        return systemError(name, errno);
    Result found;
    bool letter;
    {
        detect::SampledLetter sampled(filter.entry, host);
        letter = sampled.isLetter();
        found.detected = detector.detect(sampled.text());
    }
    const int error = zavar::host::readError(host);
    host->xClose(host);
    if (error != 0)
        return systemError(name, error);
    if (!letter)
        return failure(Outcome::notLetter, name);
    return found;
}

Result convertToFile(const Filter &filter, const render::Settings &settings, const std::string &input,
                     const std::string &output, OutputMode mode, const Services &services)
{
    // The file it may replace must not be the input.
    struct stat existing;
    FileId replaced;
    bool exists = ::stat(output.c_str(), &existing) == 0;
    if (exists)
        replaced = fileId(existing);
    // An output that stands already is refused (or kept) before the work,
    // as the commit would refuse it after.
    if (exists && mode == OutputMode::fresh)
        return failure(Outcome::exists, output, EEXIST);
    if (exists && mode == OutputMode::keep)
        return failure(Outcome::skipped, output);
    OutputFile file;
    if (!(mode == OutputMode::asNamed ? file.createAsNamed(output) : file.create(output)))
        return systemError(output, errno);
    FileSink sink(file.fd());
    Result shown = renderFile(filter, input, settings, sink, exists ? &replaced : nullptr, services);
    if (sink.failed() && !shown.failed())
        return systemError(output, sink.error());
    if (shown.failed())
        return shown;
    if (!file.commit(mode == OutputMode::replace || mode == OutputMode::asNamed)) {
        // One that appeared meanwhile is kept as well.
        if (errno == EEXIST)
            return failure(mode == OutputMode::keep ? Outcome::skipped : Outcome::exists, output, EEXIST);
        return systemError(output, errno);
    }
    return shown;
}

Plan planBatch(const Request &request)
{
    Plan plan;
    Planner planner(request, plan);
    bool started = planner.start();
    for (const std::string &file : request.files)
        planner.addArgument(file);
    if (started) {
        planner.check();
        return plan;
    }
    // Every input fails for the folder the outputs cannot go to.
    const Result &folder = plan.messages.front();
    for (Job &job : plan.jobs)
        if (job.toConvert()) {
            job.planned = folder;
            ++plan.failed;
        }
    return plan;
}

std::string summary(uintmax_t converted, uintmax_t skipped, uintmax_t failed, bool countSkipped)
{
    std::string line = std::to_string(converted) + " converted, ";
    if (countSkipped)
        line += std::to_string(skipped) + " skipped, ";
    return line + std::to_string(failed) + " failed";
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

unsigned usableProcessors()
{
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return unsigned(CPU_COUNT(&set));
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? unsigned(online) : 1;
}

unsigned batchThreads(unsigned jobs, Result &refusal)
{
    unsigned wanted = jobs != 0 ? jobs : std::min(usableProcessors(), maxJobs);
    long limit;
    unsigned threads = jobsWithinDescriptors(wanted, limit);
    if (threads == 0)
        refusal = failure(Outcome::noRoom, {}, 0, std::to_string(limit));
    return threads;
}

}  // namespace zavar::convert
