// SPDX-License-Identifier: MIT
#include "batch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <unistd.h>
#include <vector>

#include "quote.h"

namespace zavar::view {
namespace {

using convert::Job;

// The line "done/total files, bytes, name" on a terminal's standard error,
// redrawn at most ten times a second.
class Progress {
public:
    Progress(const std::vector<Job> &jobs, bool shown) : total_(jobs.size()), shown_(shown)
    {
        setProgressShown(shown);
    }
    // Wipes the progress line when runJobs() returns, so that the summary convertAll() prints next
    // starts on an empty line.
    ~Progress()
    {
        if (shown_)
            std::fputs("\r\033[K", stderr);
        setProgressShown(false);
    }

    // Called from the job threads, hence the lock. Failed and skipped jobs are reported too, so
    // `done_` does reach `total_`.
    void finished(const Job &job)
    {
        if (!shown_)
            return;
        std::lock_guard<std::mutex> lock(mutex_);
        ++done_;
        bytes_ += job.size;
        auto now = std::chrono::steady_clock::now();
        // Jobs that end 30 and 60 ms after a redraw only change the counters. The last job is
        // drawn whatever the time, so the line ends at the full count.
        if (now - drawn_ < std::chrono::milliseconds(100) && done_ != total_)
            return;
        drawn_ = now;
        std::fprintf(stderr, "\r\033[K%zu/%zu files, %ju KiB, %s", done_, total_, bytes_ / 1024,
                     convert::quoteName(job.input).c_str());
    }

private:
    std::mutex mutex_;
    size_t total_, done_ = 0;
    uintmax_t bytes_ = 0;
    std::chrono::steady_clock::time_point drawn_;
    bool shown_;
};

// Atomic because several jobs may add at once; convertAll() reads them after runJobs() has
// returned.
struct Counts {
    std::atomic<unsigned> failed{0}, skipped{0};
};

// Converts every job, `threads` at a time, counting what failed or was kept.
void runJobs(const Filter &filter, const CommandLine &command, const std::vector<Job> &jobs, unsigned threads,
             Counts &counts)
{
    Progress progress(jobs, !command.quiet && ::isatty(STDERR_FILENO) == 1);
    convert::OutputMode mode = command.force       ? convert::OutputMode::replace
                               : command.noClobber ? convert::OutputMode::keep
                                                   : convert::OutputMode::fresh;
    // The lambda works on this function's locals by reference, so they have to outlive every job.
    convert::forEachJob(jobs.size(), threads, [&](size_t i) {
        convert::Result result = convert::convertToFile(filter, command.view, jobs[i].input, jobs[i].output, mode,
                                                        servicesOf(command.view));
        if (command.view.verbose)
            noteDetected(jobs[i].input, result);
        if (result.outcome == convert::Outcome::skipped)
            ++counts.skipped;
        else if (result.failed()) {
            complain(result);
            ++counts.failed;
        }
        progress.finished(jobs[i]);
    });
}

}  // namespace

// Plans first, so refusals are reported before any conversion starts, then runs the jobs and sums
// up. Failures of the plan and of the jobs count alike for the exit status; skipped files do not
// affect it.
int convertAll(const Filter &filter, const CommandLine &command)
{
    convert::Request request{command.files, command.outputDir, command.view.format, command.recursive,
                             command.force       ? convert::OutputMode::replace
                             : command.noClobber ? convert::OutputMode::keep
                                                 : convert::OutputMode::fresh};
    convert::Plan plan = convert::planBatch(request);
    for (const convert::Result &refusal : plan.messages)
        complain(refusal);
    std::vector<Job> jobs;
    std::copy_if(plan.jobs.begin(), plan.jobs.end(), std::back_inserter(jobs),
                 [](const Job &job) { return job.toConvert(); });
    convert::Result noRoom;
    // Zero threads means that none can be run, with the reason in `noRoom`.
    unsigned threads = convert::batchThreads(command.jobs, noRoom);
    if (threads == 0 && !jobs.empty()) {
        complain(noRoom);
        // Every job counts as failed, and the emptied list leaves runJobs() nothing to do. With 1
        // refusal and 4 jobs the summary says 0 converted, 5 failed.
        plan.failed += unsigned(jobs.size());
        jobs.clear();
    }
    Counts counts;
    runJobs(filter, command, jobs, threads, counts);
    unsigned failed = plan.failed + counts.failed, skipped = plan.skipped + counts.skipped;
    // Only the jobs' own counts are taken off, since what the plan counted is not in `jobs`: 10
    // jobs with 2 failed and 1 skipped leave 7.
    size_t converted = jobs.size() - counts.failed - counts.skipped;
    std::fprintf(stderr, "%s\n", convert::summary(converted, skipped, failed, command.noClobber).c_str());
    return failed == 0 ? 0 : 1;
}

// The single-file way: no plan, progress line or summary. The page found is noted only on success,
// whereas runJobs() notes it before it looks at the outcome.
bool convertToFile(const Filter &filter, const ViewOptions &options, const std::string &input,
                   const std::string &output)
{
    convert::Result result =
        convert::convertToFile(filter, options, input, output, convert::OutputMode::asNamed, servicesOf(options));
    if (result.failed())
        complain(result);
    else if (options.verbose)
        noteDetected(input, result);
    return !result.failed();
}

}  // namespace zavar::view
