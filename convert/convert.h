// SPDX-License-Identifier: MIT
// Conversion of letters into files, beneath every host that converts them
// (the command's -o and -O, Python, the cluster): a batch planned once,
// each output complete or absent, jobs run within the open-file limit and
// the processors this process may use.  Each outcome is a value: no
// message is written, no signal handled, no process state touched.
#ifndef ZAVAR_CONVERT_CONVERT_H
#define ZAVAR_CONVERT_CONVERT_H

#include <compare>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "detect.h"
#include "filter_loader.h"
#include "options.h"
#include "pdf.h"
#include "render.h"
#include "sink.h"

namespace zavar::convert {

// A file as the system knows it, whatever its names.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    auto operator<=>(const FileId &) const = default;
};

inline FileId fileId(const struct stat &status) { return {status.st_dev, status.st_ino}; }

// What became of one input, or why it is not converted.
enum class Outcome {
    converted,      // the output is complete
    skipped,        // the output stood already and is left as it is (no-clobber)
    exists,         // the output stands already and is not replaced (EEXIST)
    notLetter,      // the input ends inside the header
    systemError,    // `error` (an errno) says why, about `path`
    inputIsOutput,  // the input is the file its output would replace
    isInput,        // the output would replace an input of the batch
    sameOutput,     // another input, `other`, has the same `output`
    standardInput,  // "-" has no name to give its output
    noRoom,         // the limit of open files leaves no room for a job: `other` is the limit
    interrupted,    // not started: the host stopped the run
    noResources,    // the pdf format: the fonts of the letter's page cannot be had; `other` says why
};

struct Result {
    Outcome outcome = Outcome::converted;
    int error = 0;      // the errno of systemError
    std::string path;   // what the outcome concerns: the input, the output or a folder
    std::string other;  // see Outcome
    std::string output; // sameOutput: the output the two inputs share
    detect::Detection detected;  // charset auto: the page found (no charset when none was looked for)

    bool failed() const { return outcome != Outcome::converted && outcome != Outcome::skipped; }
};

// Why, in the words every host shows: "File exists", "not a letter
// (incomplete header)", ...; empty for converted and skipped.
std::string reason(const Result &result);
// The reason of a job's result, with the path it concerns named unless it
// is the job's input or output, which the job names itself.
std::string reason(const Result &result, const std::string &input, const std::string &output);

// What an output's name may stand for already.
enum class OutputMode {
    fresh,    // nothing: an existing file is `exists`
    keep,     // an existing file is left as it is: `skipped`
    replace,  // a file, which the output replaces
    asNamed,  // anything, taken as the shell's '>' takes it (-o)
};

// A sink that writes to a descriptor and keeps the errno of the write that
// failed; on a failure it stops the reading of the file being shown within
// one block.  `onError`, when given, is told the errno first.
class FileSink : public render::Sink {
public:
    explicit FileSink(int fd, void (*onError)(int) = nullptr);

    // The file being read while output is written; null for none.
    void setReading(HostFile *file) { reading_ = file; }
    // The errno of the failed write, or 0.
    int error() const { return error_; }

private:
    static bool writeAll(void *self, const char *bytes, size_t size);

    int fd_;
    void (*onError_)(int);
    int error_ = 0;
    HostFile *reading_ = nullptr;
};

// What some renderings need beyond their options, made once by the host
// for a run and shared by its files (threads may share them: the pdf
// resources of a page first met are made under their own lock).
struct Services {
    const detect::Detector *detector = nullptr;  // options.detect: finds each letter's page
    const pdf::PageResources *pdf = nullptr;     // the pdf format: paper, profile, date, each page's fonts
    // The detection's confidence and next best too, for a host that names
    // them: rendering needs only the page.
    detect::Answer answer = detect::Answer::page;
};

// What one rendering gave beside its output.
struct Rendered {
    render::Status status = render::Status::done;
    detect::Detection detected;  // charset auto: the page found
    std::string unavailable;     // the pdf format: why its page's fonts cannot be had (nothing written)
};

// Renders `letter` into `out` as `settings` say, the HTML and PDF title
// `title`: with charset auto in the page that the sample of its text
// shows, and for the pdf format with the resources of the page it is
// rendered in.  Every host renders through it, so a letter gives the same
// bytes from each, and the same with auto as with the page found named.
Rendered renderWith(const render::EntryPoints &filter, const pdf::Letter &letter, const render::Settings &settings,
                    std::string_view title, const Services &services, render::Sink &out);

// Renders the file `name` ("-" is standard input) into `out`.  An input
// that is the regular file `output`, when given, is refused: it would be
// read while it grows.  A failed output is not the input's outcome: the
// result is then `converted` unless the input itself failed, and the
// caller looks at out.error().
Result renderFile(const Filter &filter, const std::string &name, const render::Settings &options, FileSink &out,
                  const FileId *output, const Services &services = {});

// Writes the output of `input` to `output` through a file that gets its
// name only when complete.
Result convertToFile(const Filter &filter, const render::Settings &options, const std::string &input,
                     const std::string &output, OutputMode mode, const Services &services = {});

// Finds the page of the file `name` ("-" is standard input) from the
// sample of its text, rendering nothing: `detected` of the result.
Result detectFile(const Filter &filter, const std::string &name, const detect::Detector &detector);

// One batch: each of `files`, and with `recursive` every regular file in
// the folders among them, their layout kept, converted to its own output
// under `outputDir`.
struct Request {
    std::vector<std::string> files;
    std::string outputDir;
    render::Format format = render::Format::text;
    bool recursive = false;
    // What the planning does with an output that stands already: fresh
    // refuses it (exists), keep skips it, replace leaves it to the
    // conversion, which knows whether it may replace it.
    OutputMode existing = OutputMode::fresh;
};

// One input and the file its output becomes.
struct Job {
    std::string input;
    std::string output;  // empty when the input was refused before it had one
    uintmax_t size = 0;  // the input's size, for progress and task sizes
    Result planned;      // converted: to be converted; else why not (skipped, or a refusal)

    bool toConvert() const { return planned.outcome == Outcome::converted; }
};

struct Plan {
    std::vector<Job> jobs;         // every file found, in order
    std::vector<Result> messages;  // each refusal as it was made, to be told in order
    unsigned failed = 0;           // inputs refused while planning
    unsigned skipped = 0;          // outputs left as they are
};

// Lists the request's files without converting anything: makes the output
// directory and the folders of the outputs, and refuses what may not be
// converted.  When the output directory cannot be made it is the first
// message, counted as no failure, and every input fails with it.
Plan planBatch(const Request &request);

// Runs `convert` for each index below `count`, `threads` at a time.
void forEachJob(size_t count, unsigned threads, const std::function<void(size_t)> &convert);

// The closing line of a batch, without its line end: "N converted, M
// failed", or with `countSkipped` "N converted, S skipped, M failed".
std::string summary(uintmax_t converted, uintmax_t skipped, uintmax_t failed, bool countSkipped);

// The most files a batch converts at a time.
inline constexpr unsigned maxJobs = 1024;

// The processors this process may run on (its affinity), at least 1.
unsigned usableProcessors();

// How many files to convert at a time for `jobs` (0: one per usable
// processor), within the limit of open files; 0, with the noRoom result in
// `refusal`, when the limit leaves room for none.
unsigned batchThreads(unsigned jobs, Result &refusal);

}  // namespace zavar::convert

#endif
