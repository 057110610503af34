// SPDX-License-Identifier: MIT
#include "source.h"

#include <pybind11/pybind11.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "posix_file.h"

namespace zavar::py {
namespace {

namespace pb = pybind11;

// How many bytes the main thread reads between two looks for signals: a
// few milliseconds of rendering.
constexpr uint64_t kSignalCheckBytes = 1u << 20;

// The GIL, taken for a moment by a thread that rendered without it.
class TakeGil {
public:
    TakeGil() : state_(PyGILState_Ensure()) {}
    ~TakeGil() { PyGILState_Release(state_); }
    TakeGil(const TakeGil &) = delete;
    TakeGil &operator=(const TakeGil &) = delete;

private:
    PyGILState_STATE state_;
};

// --- The guard: every source is read through it -----------------------------

Source::Guard &guardOf(HostFile *file) { return *reinterpret_cast<Source::Guard *>(file); }

// A pending signal's handler runs on the main thread, with the GIL: its
// exception (KeyboardInterrupt) ends the reading.
bool signalled(Source &owner)
{
    TakeGil gil;
    if (PyErr_CheckSignals() == 0)
        return false;
    owner.keepError();
    return true;
}

// A read of a path's file that waits (a FIFO, a pipe) was cut off by a
// signal: its handler runs now, and an exception it raises ends the read.
bool interruptedRead(void *owner) { return signalled(*static_cast<Source *>(owner)); }

int32_t guardRead(HostFile *file, void *dest, uint32_t wanted, uint32_t *got)
{
    Source::Guard &g = guardOf(file);
    if (g.owner->stopped())
        return 1;
    if (g.owner->checksSignals() && g.sinceCheck >= kSignalCheckBytes) {
        g.sinceCheck = 0;
        if (signalled(*g.owner))
            return 1;
    }
    if (g.inner->xRead(g.inner, dest, wanted, got) != 0) {
        g.owner->noteReadFailure();
        return 1;
    }
    g.sinceCheck += *got;
    return 0;
}

int32_t guardSeek(HostFile *file, int32_t origin, int32_t offset)
{
    HostFile *inner = guardOf(file).inner;
    return inner->xSeek(inner, origin, offset);
}

int32_t guardTell(HostFile *file, uint32_t *position)
{
    HostFile *inner = guardOf(file).inner;
    return inner->xTell(inner, position);
}

// Nothing but the letter itself is opened for a source given from Python.
int32_t refuseOpen(HostFile **, int32_t, const void *, int32_t) { return 1; }

int32_t keepOpen(HostFile *) { return 0; }

// --- Moving within a file of known reach --------------------------------------

// The target of a seek from `position`, or -1 when it is outside the
// 32-bit positions a HostFile has.  `size` is -1 when the end is unknown.
int64_t seekTarget(int64_t position, int64_t size, int32_t origin, int32_t offset)
{
    int64_t target;
    switch (origin) {
    case VW_SEEK_SET: target = uint32_t(offset); break;
    case VW_SEEK_CUR: target = position + offset; break;
    case VW_SEEK_END: target = size < 0 ? -1 : size + offset; break;
    default: return -1;
    }
    return target < 0 || target > int64_t(UINT32_MAX) ? -1 : target;
}

int32_t tellWithin(int64_t position, uint32_t *out)
{
    if (position > int64_t(UINT32_MAX))
        return 1;
    *out = uint32_t(position);
    return 0;
}

// Each kind of file keeps its own position, and is its own allocation.
template <class File>
int32_t tellOf(HostFile *file, uint32_t *position)
{
    return tellWithin(reinterpret_cast<File *>(file)->position, position);
}

template <class File>
int32_t closeOf(HostFile *file)
{
    delete reinterpret_cast<File *>(file);
    return 0;
}

// --- The letter's bytes in memory -------------------------------------------

struct MemoryFile {
    HostFile base;
    const char *data;
    int64_t size;
    int64_t position;
};

MemoryFile &memoryOf(HostFile *file) { return *reinterpret_cast<MemoryFile *>(file); }

int32_t memoryRead(HostFile *file, void *dest, uint32_t wanted, uint32_t *got)
{
    MemoryFile &m = memoryOf(file);
    // Reading ends at the last 32-bit position, as it does for files.
    int64_t end = std::min<int64_t>(m.size, UINT32_MAX);
    if (m.position >= end && m.size > end) {
        errno = EFBIG;
        return 1;
    }
    int64_t n = std::clamp<int64_t>(end - m.position, 0, wanted);
    std::memcpy(dest, m.data + m.position, size_t(n));
    m.position += n;
    *got = uint32_t(n);
    return 0;
}

int32_t memorySeek(HostFile *file, int32_t origin, int32_t offset)
{
    MemoryFile &m = memoryOf(file);
    int64_t target = seekTarget(m.position, m.size, origin, offset);
    if (target < 0)
        return 1;
    m.position = target;
    return 0;
}


// --- A Python file object ---------------------------------------------------

// Read with the GIL taken for each block the filter asks for.  Positions
// count from where the object stood when it was handed in, as a copy of a
// descriptor does; one that cannot seek moves only to where it stands.
struct ObjectFile {
    HostFile base;
    PyObject *file;  // borrowed from the Source, which owns a reference
    Source *owner;
    int64_t origin;    // tell() when handed in
    int64_t position;  // from origin
    bool seekable;
};

ObjectFile &objectOf(HostFile *file) { return *reinterpret_cast<ObjectFile *>(file); }

// Copies what file.read(wanted) returns; false with the exception kept.
bool readObject(ObjectFile &f, void *dest, uint32_t wanted, uint32_t *got)
{
    PyObject *data = PyObject_CallMethod(f.file, "read", "I", unsigned(wanted));
    if (data != nullptr && !PyBytes_Check(data)) {
        PyErr_Format(PyExc_TypeError, "read() of a letter's file object returned %.100s, not bytes",
                     data == Py_None ? "None" : Py_TYPE(data)->tp_name);
        Py_CLEAR(data);
    }
    if (data == nullptr || size_t(PyBytes_GET_SIZE(data)) > wanted) {
        if (data != nullptr)
            PyErr_SetString(PyExc_ValueError, "read() of a letter's file object returned more than asked for");
        Py_XDECREF(data);
        f.owner->keepError();
        return false;
    }
    *got = uint32_t(PyBytes_GET_SIZE(data));
    std::memcpy(dest, PyBytes_AS_STRING(data), *got);
    Py_DECREF(data);
    return true;
}

int32_t objectRead(HostFile *file, void *dest, uint32_t wanted, uint32_t *got)
{
    ObjectFile &f = objectOf(file);
    if (f.position >= int64_t(UINT32_MAX) && wanted > 0) {
        errno = EFBIG;
        return 1;
    }
    wanted = uint32_t(std::min<int64_t>(wanted, int64_t(UINT32_MAX) - f.position));
    TakeGil gil;
    if (!readObject(f, dest, wanted, got))
        return 1;
    f.position += *got;
    return 0;
}

// file.seek(offset, whence) and the place it answers, or -1 (exception kept).
int64_t seekObject(ObjectFile &f, long long offset, int whence)
{
    PyObject *at = PyObject_CallMethod(f.file, "seek", "Li", offset, whence);
    long long place = at != nullptr ? PyLong_AsLongLong(at) : -1;
    Py_XDECREF(at);
    if (PyErr_Occurred()) {
        f.owner->keepError();
        return -1;
    }
    return place;
}

int32_t objectSeek(HostFile *file, int32_t origin, int32_t offset)
{
    ObjectFile &f = objectOf(file);
    int64_t target = seekTarget(f.position, -1, origin, offset);
    if (origin == VW_SEEK_END && f.seekable) {
        TakeGil gil;
        int64_t end = seekObject(f, 0, SEEK_END);
        target = end < 0 ? -1 : seekTarget(f.position, end - f.origin, origin, offset);
        if (end >= 0 && seekObject(f, f.origin + f.position, SEEK_SET) < 0)
            return 1;
    }
    if (target < 0)
        return 1;
    if (target == f.position)
        return 0;
    if (!f.seekable)
        return 1;
    TakeGil gil;
    if (seekObject(f, f.origin + target, SEEK_SET) != f.origin + target)
        return 1;
    f.position = target;
    return 0;
}


// Whether `file` says it can seek, and where it stands then.  An object
// without seekable() or tell(), or whose tell() fails, is read as a stream.
bool standing(PyObject *file, int64_t &place)
{
    pb::handle f(file);
    try {
        if (!pb::hasattr(f, "seek") || !pb::hasattr(f, "tell") ||
            (pb::hasattr(f, "seekable") && !pb::bool_(f.attr("seekable")())))
            return false;
        place = f.attr("tell")().cast<long long>();
        return place >= 0;
    } catch (const pb::error_already_set &) {
        return false;
    }
}

std::string baseName(const std::string &name)
{
    size_t slash = name.rfind('/');
    return slash != std::string::npos && slash + 1 < name.size() ? name.substr(slash + 1) : name;
}

// The bytes of a file name as the system takes it: what os.fsencode gives
// for a str (surrogate escapes back to their bytes), bytes or os.PathLike.
// False with the exception set when `name` is none of them.
bool fsBytes(PyObject *name, std::string &out)
{
    PyObject *encoded = nullptr;
    if (!PyUnicode_FSConverter(name, &encoded))
        return false;
    out.assign(PyBytes_AS_STRING(encoded), size_t(PyBytes_GET_SIZE(encoded)));
    Py_DECREF(encoded);
    return true;
}

// Whether a buffer's items are bytes: one byte each, of format B, b or c
// (with a byte order or not), or of no format at all, which means B.
bool holdsBytes(const Py_buffer &view)
{
    if (view.itemsize != 1)
        return false;
    if (view.format == nullptr)
        return true;
    const char *format = view.format;
    if (*format != '\0' && std::strchr("@=<>!", *format) != nullptr)
        ++format;
    return (format[0] == 'B' || format[0] == 'b' || format[0] == 'c') && format[1] == '\0';
}

// Raises OSError(EFBIG) for a letter of `size` bytes from its start, when
// that is more than the 32-bit positions a HostFile has reach: such a
// letter is refused before it is read, as the viewer refuses it.
void refuseTooLarge(int64_t size, PyObject *name)
{
    if (size <= int64_t(UINT32_MAX))
        return;
    errno = EFBIG;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name);
    throw pb::error_already_set();
}

}  // namespace

Source::Source(PyObject *source)
{
    // What was opened before a failure is released here: the destructor
    // of a half-made Source does not run.
    try {
        open(source);
    } catch (...) {
        release();
        throw;
    }
}

void Source::open(PyObject *source)
{
    // Signal handlers run on the main thread only; others never look.
    checksSignals_ = PyThread_get_thread_ident() ==
                     pb::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
    if (PyUnicode_Check(source) || PyObject_HasAttrString(source, "__fspath__"))
        openPath(source);
    else if (PyObject_CheckBuffer(source))
        openBuffer(source);
    else if (PyObject_HasAttrString(source, "read"))
        openFileObject(source);
    else
        throw pb::type_error(std::string("a letter's source is a path, its bytes or a binary file object, not ") +
                             Py_TYPE(source)->tp_name);
    guard_.base = {keepOpen, guardRead, nullptr, guardSeek, guardTell, nullptr, refuseOpen};
    guard_.inner = inner_;
    guard_.owner = this;
}

Source::~Source() { release(); }

std::time_t Source::modified() const
{
    struct stat status;
    if (!isPath_ || inner_ == nullptr || zavar::host::statFile(inner_, &status) != 0 || !S_ISREG(status.st_mode))
        return -1;
    return status.st_mtime;
}

void Source::release()
{
    if (inner_ != nullptr)
        inner_->xClose(inner_);
    if (hasView_)
        PyBuffer_Release(&view_);
    inner_ = nullptr;
    hasView_ = false;
    copy_.reset();
    Py_CLEAR(fileObject_);
    Py_CLEAR(name_);
    Py_CLEAR(errorType_);
    Py_CLEAR(error_);
    Py_CLEAR(errorTrace_);
}

void Source::openPath(PyObject *path)
{
    name_ = PyOS_FSPath(path);
    std::string file;
    if (name_ == nullptr || !fsBytes(name_, file))
        throw pb::error_already_set();
    if (file.find('\0') != std::string::npos)
        throw pb::value_error("embedded null byte in the letter's path");
    // Opening a FIFO waits for a writer: without the GIL, as Python's own
    // open() waits, and with the signal handlers run whenever a signal cuts
    // the wait short, so that Ctrl-C ends it.
    for (;;) {
        int error;
        {
            pb::gil_scoped_release unlocked;
            inner_ = zavar::host::openFile(file.c_str());
            error = errno;
        }
        if (inner_ != nullptr)
            break;
        if (error != EINTR || PyErr_CheckSignals() != 0) {
            if (!PyErr_Occurred()) {
                errno = error;
                PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name_);
            }
            throw pb::error_already_set();
        }
    }
    if (checksSignals_)
        zavar::host::onInterrupt(inner_, interruptedRead, this);
    struct stat status;
    if (zavar::host::statFile(inner_, &status) == 0 && S_ISREG(status.st_mode))
        sizeHint_ = uint64_t(status.st_size);
    title_ = baseName(file);
    isPath_ = true;
}

void Source::openBuffer(PyObject *buffer)
{
    if (PyObject_GetBuffer(buffer, &view_, PyBUF_FULL_RO) != 0)
        throw pb::error_already_set();
    hasView_ = true;
    if (!holdsBytes(view_))
        throw pb::type_error(std::string("a letter's buffer holds bytes, not items of format '") +
                             (view_.format != nullptr ? view_.format : "B") + "' of " +
                             std::to_string(view_.itemsize) + " bytes each");
    refuseTooLarge(int64_t(view_.len), nullptr);
    const char *data = static_cast<const char *>(view_.buf);
    // A buffer whose bytes are not side by side (a slice with a step, an
    // array in Fortran order) is read from a copy in C order, as bytes()
    // of it would give.
    if (!PyBuffer_IsContiguous(&view_, 'C')) {
        copy_.reset(new (std::nothrow) char[size_t(view_.len) + 1]);
        if (copy_ == nullptr)
            throw std::bad_alloc();
        if (PyBuffer_ToContiguous(copy_.get(), &view_, view_.len, 'C') != 0)
            throw pb::error_already_set();
        data = copy_.get();
    }
    inner_ = &(new MemoryFile{{closeOf<MemoryFile>, memoryRead, nullptr, memorySeek, tellOf<MemoryFile>, nullptr, refuseOpen},
                              data, int64_t(view_.len), 0})
                  ->base;
    sizeHint_ = uint64_t(view_.len);
}

void Source::openFileObject(PyObject *file)
{
    int64_t place = 0;
    bool seekable = standing(file, place);
    pb::handle f(file);
    pb::object name = pb::getattr(f, "name", pb::none());
    if (!PyUnicode_Check(name.ptr()) && !PyBytes_Check(name.ptr()))
        name = pb::none();
    // A file object over a regular file says its size before it is read.
    int fd = seekable ? PyObject_AsFileDescriptor(file) : -1;
    struct stat status;
    if (fd < 0)
        PyErr_Clear();
    else if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode))
        refuseTooLarge(int64_t(status.st_size) - place, name.is_none() ? nullptr : name.ptr());
    // lines() reads on after the call that handed the object in has returned.
    Py_INCREF(file);
    fileObject_ = file;
    inner_ = &(new ObjectFile{{closeOf<ObjectFile>, objectRead, nullptr, objectSeek, tellOf<ObjectFile>, nullptr, refuseOpen},
                              file, this, seekable ? place : 0, 0, seekable})
                  ->base;
    // Its name as the system spells it, whatever the encoding.
    std::string spelled;
    if (!name.is_none() && fsBytes(name.ptr(), spelled))
        title_ = baseName(spelled);
    PyErr_Clear();
}

void Source::keepError()
{
    if (errorType_ == nullptr)
        PyErr_Fetch(&errorType_, &error_, &errorTrace_);
    else
        PyErr_Clear();
}

void Source::raiseIfFailed()
{
    if (errorType_ != nullptr) {
        PyErr_Restore(errorType_, error_, errorTrace_);
        errorType_ = error_ = errorTrace_ = nullptr;
        throw pb::error_already_set();
    }
    if (readError_ == 0)
        return;
    errno = readError_;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name_);
    throw pb::error_already_set();
}

void Source::noteReadFailure()
{
    if (readError_ == 0 && !stopped())
        readError_ = isPath_ ? zavar::host::readError(inner_) : errno;
}

}  // namespace zavar::py
