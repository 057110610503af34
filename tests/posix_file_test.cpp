// SPDX-License-Identifier: MIT
// The POSIX host files on real files, pipes and directories: reading, seeking
// and telling within 32-bit positions, and sibling opens confined to the
// reference's directory.
#define _FILE_OFFSET_BITS 64  // sparse files past 4 GiB on 32-bit targets too

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <pthread.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "fake_host.h"
#include "posix_file.h"

namespace {

using zavar::host::adoptDescriptor;
using zavar::host::openFile;

// A fresh directory for each test, with the working directory moved into an
// empty subdirectory so relative names find nothing by accident.
class PosixFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/zavar_host_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        ASSERT_EQ(::mkdir((root + "/cwd").c_str(), 0700), 0);
        ASSERT_NE(::getcwd(savedCwd, sizeof savedCwd), nullptr);
        ASSERT_EQ(::chdir((root + "/cwd").c_str()), 0);
    }
    void TearDown() override
    {
        EXPECT_EQ(::chdir(savedCwd), 0);
        std::filesystem::remove_all(root);
    }

    void write(const std::string &name, const std::string &bytes)
    {
        std::filesystem::create_directories(std::filesystem::path(root + "/" + name).parent_path());
        FILE *f = std::fopen((root + "/" + name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    HostFile *open(const std::string &name) { return openFile((root + "/" + name).c_str()); }

    std::string root;
    char savedCwd[4096];
};

// Everything left in the file from where it stands.
std::string readRest(HostFile *file)
{
    std::string out;
    char buffer[512];
    uint16_t got = 0;
    while (VwBlockRead(file, buffer, sizeof buffer, &got) == 0 && got > 0)
        out.append(buffer, got);
    return out;
}

int openDescriptors()
{
    int count = 0;
    DIR *dir = ::opendir("/proc/self/fd");
    while (dir != nullptr && ::readdir(dir) != nullptr)
        ++count;
    if (dir != nullptr)
        ::closedir(dir);
    return count;
}

uint32_t tellOf(HostFile *file)
{
    uint32_t at = 0xDEADBEEF;
    EXPECT_EQ(file->xTell(file, &at), 0);
    return at;
}

// A letter long enough for several refills, with dot-command lines.
std::string sampleLetter(int lines = 400)
{
    std::string letter = "PC FILE;12,letter\n";
    for (int i = 0; i < lines; ++i)
        letter += (i % 7 == 0 ? ".GR graphic " : "line ") + std::to_string(i) + " of the body\n";
    return letter + "no final line feed";
}

// The output calls of one whole read of `host` through the filter.
std::vector<std::string> readThroughFilter(HostFile *host, const std::function<int32_t(uint32_t)> &onBreak = {})
{
    PclProc *proc = VwAllocProc();
    CharFile *chr = nullptr;
    VwLocalUp(host, &chr, proc);
    fake::Recorder rec;
    rec.onBreak = onBreak;
    rec.attach(proc);
    FileInfo info;
    EXPECT_EQ(VwStreamOpen(chr, 0, 0, &info, proc), 0);
    VwStreamRead(chr, proc);
    HostFile *back = nullptr;
    VwLocalDown(chr, &back, proc);
    VwFreeProc(proc);
    EXPECT_EQ(back, host);
    return rec.lines();
}

TEST_F(PosixFile, ReadsInShortCountsToTheEnd)
{
    std::string bytes(5000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    write("a.bin", bytes);
    HostFile *file = open("a.bin");
    ASSERT_NE(file, nullptr);
    std::vector<uint8_t> buffer(VW_BLOCK_SIZE);
    std::string seen;
    for (uint16_t want : {2048, 2048, 904, 0, 0}) {
        uint16_t got = 0xFFFF;
        EXPECT_EQ(VwBlockRead(file, buffer.data(), VW_BLOCK_SIZE, &got), 0);
        EXPECT_EQ(got, want);
        seen.append(reinterpret_cast<char *>(buffer.data()), got);
        EXPECT_EQ(tellOf(file), seen.size());
    }
    EXPECT_EQ(seen, bytes);
    EXPECT_EQ(VwBlockClose(file), 0);
}

TEST_F(PosixFile, SeeksWithEveryOrigin)
{
    write("a.txt", "0123456789");
    const struct {
        uint32_t from;
        int32_t origin, offset;
        bool ok;
        uint32_t at;  // the position afterwards
    } cases[] = {
        {0, VW_SEEK_SET, 4, true, 4},     {8, VW_SEEK_SET, 0, true, 0},
        {2, VW_SEEK_CUR, 3, true, 5},     {7, VW_SEEK_CUR, -7, true, 0},
        {1, VW_SEEK_CUR, -2, false, 1},   {0, VW_SEEK_END, -3, true, 7},
        {3, VW_SEEK_END, 0, true, 10},    {3, VW_SEEK_END, -11, false, 3},
        {0, VW_SEEK_SET, 50, true, 50},   // past the end: reads then find nothing
        {6, 3, 0, false, 6},              {6, 65535, 0, false, 6},
        {6, -1, 0, false, 6},             {4, VW_SEEK_SET, 4, true, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " " + std::to_string(c.origin) + " " + std::to_string(c.offset));
        HostFile *file = open("a.txt");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(VwBlockSeek(file, static_cast<int32_t>(c.from), VW_SEEK_SET), 0);
        EXPECT_EQ(VwBlockSeek(file, c.offset, static_cast<uint16_t>(c.origin)), c.ok ? 0 : -1);
        EXPECT_EQ(tellOf(file), c.at);
        EXPECT_EQ(readRest(file), std::string("0123456789").substr(std::min<uint32_t>(c.at, 10)));
        VwBlockClose(file);
    }
}

TEST_F(PosixFile, FailedReadStoresNoBytes)
{
    ASSERT_EQ(::mkdir((root + "/d").c_str(), 0700), 0);
    HostFile *dir = adoptDescriptor(::open((root + "/d").c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_NE(dir, nullptr);
    char buffer[16];
    uint16_t got = 0xFFFF;
    EXPECT_EQ(VwBlockRead(dir, buffer, sizeof buffer, &got), -1);
    EXPECT_EQ(got, 0);
    VwBlockClose(dir);
}

// An error after some bytes arrived hands those bytes over; the next read
// reports the error.
TEST_F(PosixFile, ErrorAfterSomeBytesIsReportedNextTime)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
    ASSERT_EQ(::write(fds[1], "partial", 7), 7);
    HostFile *file = adoptDescriptor(fds[0]);
    ASSERT_NE(file, nullptr);
    char buffer[64];
    uint16_t got = 0;
    EXPECT_EQ(VwBlockRead(file, buffer, sizeof buffer, &got), 0);
    EXPECT_EQ(std::string(buffer, got), "partial");
    EXPECT_EQ(VwBlockRead(file, buffer, sizeof buffer, &got), -1);
    EXPECT_EQ(got, 0);
    VwBlockClose(file);
    ::close(fds[1]);
}

TEST_F(PosixFile, OpenRefusesDirectoriesAndMissingFiles)
{
    ASSERT_EQ(::mkdir((root + "/d").c_str(), 0700), 0);
    const struct {
        std::string path;
        int error;
    } cases[] = {{root + "/d", EISDIR}, {root, EISDIR}, {root + "/missing", ENOENT}, {root + "/d/", EISDIR}};
    int before = openDescriptors();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        errno = 0;
        EXPECT_EQ(openFile(c.path.c_str()), nullptr);
        EXPECT_EQ(errno, c.error);
    }
    EXPECT_EQ(openDescriptors(), before);
}

// An adopted descriptor's file begins at its offset: tell, seek and the end
// count from there, whatever came before it in the file.
TEST_F(PosixFile, AdoptedDescriptorStartsWhereItStands)
{
    write("a.txt", "0123456789");
    int fd = ::open((root + "/a.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::lseek(fd, 6, SEEK_SET), 6);
    HostFile *file = adoptDescriptor(fd);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(tellOf(file), 0u);
    EXPECT_EQ(readRest(file), "6789");
    EXPECT_EQ(tellOf(file), 4u);
    const struct {
        int32_t offset;
        uint16_t origin;
        bool ok;
        uint32_t at;
        const char *rest;
    } cases[] = {
        {1, VW_SEEK_SET, true, 1, "789"}, {-2, VW_SEEK_END, true, 2, "89"}, {-5, VW_SEEK_END, false, 4, ""},
        {-1, VW_SEEK_CUR, true, 3, "9"},  {0, VW_SEEK_SET, true, 0, "6789"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + " from " + std::to_string(c.origin));
        if (c.origin == VW_SEEK_CUR) {
            ASSERT_EQ(VwBlockSeek(file, 4, VW_SEEK_SET), 0);
        }
        EXPECT_EQ(VwBlockSeek(file, c.offset, c.origin), c.ok ? 0 : -1);
        EXPECT_EQ(tellOf(file), c.at);
        EXPECT_EQ(readRest(file), c.rest);
    }
    VwBlockClose(file);
}

// The calls of a read that stops after 50 lines, reads on to the end, then
// seeks back to where it stopped, several blocks behind, and reads on again.
std::vector<std::string> readAndComeBack(HostFile *host)
{
    PclProc *proc = VwAllocProc();
    CharFile *chr = nullptr;
    VwLocalUp(host, &chr, proc);
    fake::Recorder rec;
    int breaks = 0;
    rec.onBreak = [&](uint32_t) { return ++breaks == 50 ? 1 : 0; };
    rec.attach(proc);
    FileInfo info;
    EXPECT_EQ(VwStreamOpen(chr, 0, 0, &info, proc), 0);
    VwStreamRead(chr, proc);
    uint32_t pageEnd = 0;
    EXPECT_EQ(VwStreamTell(chr, &pageEnd), 0);
    VwStreamRead(chr, proc);
    EXPECT_EQ(VwStreamSeek(chr, &pageEnd), 0);
    VwStreamRead(chr, proc);
    HostFile *back = nullptr;
    VwLocalDown(chr, &back, proc);
    VwFreeProc(proc);
    return rec.lines();
}

// A letter after other bytes in one file reads as the letter alone: the
// filter's seeks back land inside the letter, not in what came before.
TEST_F(PosixFile, LetterAfterOtherBytesReadsAsItself)
{
    write("alone.ltr", sampleLetter());
    // A letter of its own, 100 bytes long, in front.
    std::string before = "Z;7,other\r\n" + std::string(87, 'z') + "\r\n";
    ASSERT_EQ(before.size(), 100u);
    write("after.ltr", before + sampleLetter());
    HostFile *alone = open("alone.ltr");
    ASSERT_NE(alone, nullptr);
    std::vector<std::string> expected = readAndComeBack(alone);
    VwBlockClose(alone);
    int fd = ::open((root + "/after.ltr").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::lseek(fd, 100, SEEK_SET), 100);
    HostFile *after = adoptDescriptor(fd);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(readAndComeBack(after), expected);
    VwBlockClose(after);
}

// A pipe cannot seek: its position counts the bytes read, and a seek to that
// position succeeds, so the filter's refills read it sequentially.
TEST_F(PosixFile, PipePositionCountsBytesRead)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "abcdef", 6), 6);
    ::close(fds[1]);
    HostFile *file = adoptDescriptor(fds[0]);
    ASSERT_NE(file, nullptr);
    char buffer[4];
    uint16_t got = 0;
    ASSERT_EQ(VwBlockRead(file, buffer, 4, &got), 0);
    EXPECT_EQ(tellOf(file), 4u);
    EXPECT_EQ(VwBlockSeek(file, 4, VW_SEEK_SET), 0);
    EXPECT_EQ(VwBlockSeek(file, 0, VW_SEEK_CUR), 0);
    EXPECT_EQ(VwBlockSeek(file, 0, VW_SEEK_SET), -1);
    EXPECT_EQ(VwBlockSeek(file, 0, VW_SEEK_END), -1);
    EXPECT_EQ(tellOf(file), 4u);
    EXPECT_EQ(readRest(file), "ef");
    VwBlockClose(file);
}

// Waits at most five seconds for `done`.
bool waitFor(const std::function<bool()> &done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    return true;
}

// True once thread `tid` of this process sleeps in a read of an empty pipe:
// only then does a signal interrupt a read, and a piece written then arrive
// in a read of its own.
bool waitUntilBlockedInPipeRead(pid_t tid)
{
    const std::string task = "/proc/self/task/" + std::to_string(tid);
    return waitFor([&task] {
        std::string where, call;
        std::ifstream(task + "/wchan") >> where;
        std::ifstream(task + "/syscall") >> call;
        // The kernel's sleeping place, or where it names none, the call.
        return where.find("pipe_read") != std::string::npos || call == std::to_string(SYS_read);
    });
}

pid_t currentThread() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

std::atomic<int> signalsSeen{0};
void countSignal(int) { signalsSeen++; }

// A letter written into a pipe in small pieces, optionally with a signal
// (installed without SA_RESTART) interrupting the blocked read before each
// piece, reads as it does from memory.
TEST_F(PosixFile, PipeFedInPiecesReadsLikeMemory)
{
    struct sigaction action = {}, saved = {};
    action.sa_handler = countSignal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &saved), 0);

    const std::string letter = sampleLetter();
    const std::vector<std::string> want = fake::readAll(letter);
    const struct {
        size_t piece;
        bool signals;
    } cases[] = {{1000, false}, {7, false}, {500, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.piece) + (c.signals ? " with signals" : ""));
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        signalsSeen = 0;
        int pieces = 0, interrupted = 0;
        bool signalling = c.signals;  // until the reader is once found not waiting
        const pthread_t reader = ::pthread_self();
        const pid_t readerTid = currentThread();
        std::thread writer([&, fd = fds[1]] {
            for (size_t at = 0; at < letter.size(); at += c.piece, ++pieces) {
                signalling = signalling && waitUntilBlockedInPipeRead(readerTid);
                if (signalling) {
                    // The handler runs as the read it cut short returns.
                    const int before = signalsSeen;
                    ::pthread_kill(reader, SIGUSR1);
                    signalling = waitFor([before] { return signalsSeen != before; });
                    interrupted += signalling;
                }
                size_t n = std::min(c.piece, letter.size() - at);
                if (::write(fd, letter.data() + at, n) != static_cast<ssize_t>(n))
                    break;
            }
            ::close(fd);
        });
        HostFile *file = adoptDescriptor(fds[0]);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(readThroughFilter(file), want);
        writer.join();
        VwBlockClose(file);
        if (c.signals) {
            EXPECT_EQ(interrupted, pieces);
            EXPECT_EQ(signalsSeen.load(), pieces);
        }
    }
    ::sigaction(SIGUSR1, &saved, nullptr);
}

// A read that waits on an empty pipe asks the file's interrupt check each
// time a signal cuts it off: it waits on while the check says so, and ends
// with EINTR when it says stop.  Nothing was read, so nothing is lost.
TEST_F(PosixFile, InterruptCheckEndsAWaitingRead)
{
    struct sigaction action = {}, saved = {};
    action.sa_handler = countSignal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &saved), 0);
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "FIFO by name" : "adopted pipe");
        int fds[2] = {-1, -1};
        HostFile *file = nullptr;
        if (named) {
            ASSERT_EQ(::mkfifo((root + "/fifo").c_str(), 0600), 0);
            fds[1] = ::open((root + "/fifo").c_str(), O_RDWR);  // a writer that never writes
            file = open("fifo");
        } else {
            ASSERT_EQ(::pipe(fds), 0);
            file = adoptDescriptor(fds[0]);
        }
        ASSERT_NE(file, nullptr);
        struct Asked {
            int times = 0;
            int stopAt = 3;
        } asked;
        zavar::host::onInterrupt(
            file, [](void *context) { auto *a = static_cast<Asked *>(context); return ++a->times == a->stopAt; },
            &asked);
        const pthread_t reader = ::pthread_self();
        const pid_t readerTid = currentThread();
        std::thread signaller([&] {
            for (int i = 0; i < asked.stopAt; ++i) {
                if (!waitUntilBlockedInPipeRead(readerTid))
                    break;
                const int before = signalsSeen;
                ::pthread_kill(reader, SIGUSR1);
                waitFor([before] { return signalsSeen != before; });
            }
        });
        char byte = 0;
        uint32_t got = 0;
        EXPECT_NE(file->xRead(file, &byte, 1, &got), 0);
        signaller.join();
        EXPECT_EQ(asked.times, asked.stopAt);
        EXPECT_EQ(zavar::host::readError(file), EINTR);
        // The next read waits again, and takes what was written meanwhile.
        ASSERT_EQ(::write(fds[1], "x", 1), 1);
        EXPECT_EQ(file->xRead(file, &byte, 1, &got), 0);
        EXPECT_EQ(got, 1u);
        EXPECT_EQ(byte, 'x');
        VwBlockClose(file);
        ::close(fds[1]);
    }
    ::sigaction(SIGUSR1, &saved, nullptr);
}

// One read asks again after each short piece until the count wanted is
// there; each piece is written only when the read waits for it.
TEST_F(PosixFile, ReadWaitsForTheWholeCount)
{
    const std::string bytes = sampleLetter();
    constexpr size_t kPiece = 100;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t readerTid = currentThread();
    bool waited = true;  // every piece was written while the reader waited
    std::thread writer([&, fd = fds[1]] {
        for (size_t at = 0; at < bytes.size(); at += kPiece) {
            waited = waited && waitUntilBlockedInPipeRead(readerTid);
            size_t n = std::min(kPiece, bytes.size() - at);
            if (::write(fd, bytes.data() + at, n) != static_cast<ssize_t>(n))
                break;
        }
        ::close(fd);
    });
    HostFile *file = adoptDescriptor(fds[0]);
    ASSERT_NE(file, nullptr);
    std::vector<char> buffer(VW_BLOCK_SIZE);
    std::string seen;
    for (size_t left = bytes.size(); left > 0; left -= std::min<size_t>(left, VW_BLOCK_SIZE)) {
        uint16_t got = 0;
        EXPECT_EQ(VwBlockRead(file, buffer.data(), VW_BLOCK_SIZE, &got), 0);
        EXPECT_EQ(got, std::min<size_t>(left, VW_BLOCK_SIZE));
        seen.append(buffer.data(), got);
        if (got == 0)
            break;
    }
    const std::string rest = readRest(file);
    writer.join();
    EXPECT_TRUE(waited);
    EXPECT_EQ(rest, "");
    EXPECT_EQ(seen, bytes);
    VwBlockClose(file);
}

// The file is cut short at the first line break: the filter delivers what
// was read before the cut (its first block and the host's read-ahead) and
// what is still in the file, then ends.
TEST_F(PosixFile, FileShrinkingWhileReadEndsCleanly)
{
    using zavar::host::readAhead;
    const std::string letter = sampleLetter(12000);
    ASSERT_GT(letter.size(), 3u * readAhead);
    for (size_t size : {size_t{0}, size_t{1000}, size_t{readAhead}, size_t{readAhead + 3000},
                        size_t{2 * readAhead + 1}, letter.size()}) {
        SCOPED_TRACE(size);
        write("shrinks.ltr", letter);
        HostFile *file = open("shrinks.ltr");
        ASSERT_NE(file, nullptr);
        bool cut = false;
        auto shrink = [&](uint32_t) {
            if (!cut) {
                EXPECT_EQ(::truncate((root + "/shrinks.ltr").c_str(), static_cast<off_t>(size)), 0);
            }
            cut = true;
            return 0;
        };
        const std::string left = letter.substr(0, std::max<size_t>(size, readAhead));
        EXPECT_EQ(readThroughFilter(file, shrink), fake::readAll(left));
        VwBlockClose(file);
    }
}

// After a cut, reads give the rest of what was read ahead and nothing
// past it, while the end the file reports is its new one.
TEST_F(PosixFile, ShrunkFileReadsNothingPastItsNewEnd)
{
    using zavar::host::readAhead;
    write("a.bin", std::string(3 * readAhead, 'x'));
    HostFile *file = open("a.bin");
    ASSERT_NE(file, nullptr);
    std::vector<char> buffer(3000);
    uint16_t got = 0;
    ASSERT_EQ(VwBlockRead(file, buffer.data(), 3000, &got), 0);
    ASSERT_EQ(::truncate((root + "/a.bin").c_str(), 1000), 0);
    const std::string rest = readRest(file);
    EXPECT_EQ(rest.size(), readAhead - 3000);
    EXPECT_EQ(rest.find_first_not_of('x'), std::string::npos);
    EXPECT_EQ(tellOf(file), readAhead);
    // The new end, and nothing read ahead before the cut lies past it.
    for (int32_t back : {0, 500}) {
        EXPECT_EQ(VwBlockSeek(file, -back, VW_SEEK_END), 0);
        EXPECT_EQ(tellOf(file), 1000u - static_cast<uint32_t>(back));
        EXPECT_EQ(readRest(file).size(), static_cast<size_t>(back));
    }
    VwBlockClose(file);
}

// The read system calls this thread has made so far, or -1 without /proc.
long readCalls()
{
    std::ifstream io("/proc/thread-self/io");
    std::string key;
    long value = -1;
    while (io >> key >> value)
        if (key == "syscr:")
            return value;
    return -1;
}

// Small reads and seeks within what was read ahead are served from memory:
// a letter read block by block costs one read call per piece read ahead.
TEST_F(PosixFile, SmallReadsShareOneReadCallPerPiece)
{
    using zavar::host::readAhead;
    const size_t size = 16 * readAhead + 100;
    write("a.bin", std::string(size, 'y'));
    HostFile *file = open("a.bin");
    ASSERT_NE(file, nullptr);
    if (readCalls() < 0)
        GTEST_SKIP() << "no /proc/thread-self/io";
    // Reading the count costs read calls of its own.
    const long first = readCalls(), before = readCalls(), ownCost = before - first;
    EXPECT_EQ(readRest(file).size(), size);
    // Each full piece, the short one, and the two reads that find the end
    // (readRest asks once more after a short count).
    EXPECT_LE(readCalls() - before - ownCost, 16 + 1 + 2);
    const long afterRead = readCalls();
    // Back into the last piece: only the reads that find the end again.
    ASSERT_EQ(VwBlockSeek(file, -50, VW_SEEK_CUR), 0);
    EXPECT_EQ(readRest(file), std::string(50, 'y'));
    EXPECT_LE(readCalls() - afterRead - ownCost, 2);
    VwBlockClose(file);
}

// Reads of every size and seeks of every kind, in a long random sequence,
// give the bytes and positions of the file itself, across read-ahead
// pieces, past its end and in reads larger than a piece.
TEST_F(PosixFile, ReadsAndSeeksAgreeWithTheBytesInAnyOrder)
{
    using zavar::host::readAhead;
    std::string bytes(3 * readAhead + 777, '\0');
    uint32_t state = 12345;
    auto next = [&state] { return state = state * 1664525u + 1013904223u; };
    for (char &b : bytes)
        b = static_cast<char>(next() >> 24);
    write("a.bin", bytes);
    HostFile *file = open("a.bin");
    ASSERT_NE(file, nullptr);
    const auto size = static_cast<int64_t>(bytes.size());
    int64_t at = 0;
    std::vector<char> buffer(2 * readAhead);
    for (int step = 0; step < 4000; ++step) {
        SCOPED_TRACE(step);
        const uint32_t r = next() >> 8;
        switch (r % 4) {
        case 0: {  // a seek from the start, sometimes past the end
            const int64_t to = static_cast<int64_t>(r / 4 % (size + 5000));
            ASSERT_EQ(VwBlockSeek(file, static_cast<int32_t>(to), VW_SEEK_SET), 0);
            at = to;
            break;
        }
        case 1: {  // a seek from here, back or on, refused before the start
            const int64_t by = static_cast<int64_t>(r / 4 % 20000) - 10000;
            ASSERT_EQ(VwBlockSeek(file, static_cast<int32_t>(by), VW_SEEK_CUR), at + by < 0 ? -1 : 0);
            at = at + by < 0 ? at : at + by;
            break;
        }
        default: {  // a read, now and then of more than a piece
            const uint32_t wanted = r % 4 == 2 ? r / 4 % 5000 : r / 4 % static_cast<uint32_t>(buffer.size());
            uint32_t got = 0xFFFFFFFF;
            ASSERT_EQ(file->xRead(file, buffer.data(), wanted, &got), 0);
            const int64_t expected = std::clamp<int64_t>(size - at, 0, wanted);
            ASSERT_EQ(got, expected);
            ASSERT_EQ(std::string(buffer.data(), got), bytes.substr(static_cast<size_t>(std::min(at, size)), got));
            at += got;
        }
        }
        ASSERT_EQ(tellOf(file), at);
    }
    VwBlockClose(file);
}

// A regular file of 4 GiB or more from where it starts is refused before
// anything is read: named, adopted as a descriptor, or opened as a sibling.
// One byte less is the largest that opens.
TEST_F(PosixFile, RegularFilesOfFourGibibytesAreRefusedAtOnce)
{
    const off_t four = off_t{1} << 32;
    for (const auto &[name, size] : {std::pair<std::string, off_t>{"ref", 10}, {"edge", four - 1}, {"four", four},
                                     {"five", off_t{5} << 30}}) {
        write(name, "");
        if (::truncate((root + "/" + name).c_str(), size) != 0)
            GTEST_SKIP() << "no sparse 5 GiB file here";
    }
    struct Case {
        const char *name;
        off_t offset;  // where an adopted descriptor stands
        bool opens;
    };
    const Case cases[] = {{"edge", 0, true}, {"four", 0, false}, {"five", 0, false}, {"four", 1, true},
                          {"five", off_t{1} << 30, false}};
    HostFile *ref = open("ref");
    ASSERT_NE(ref, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " from " + std::to_string(c.offset));
        if (c.offset == 0) {
            errno = 0;
            HostFile *named = open(c.name);
            EXPECT_EQ(named != nullptr, c.opens);
            if (named == nullptr)
                EXPECT_EQ(errno, EFBIG);
            else
                VwBlockClose(named);
            SiblingSpec spec{};
            spec.reference = ref;
            std::strcpy(spec.baseName, c.name);
            HostFile *sibling = nullptr;
            EXPECT_EQ(ref->xOpen(&sibling, VW_SPEC_SIBLING, &spec, 0) == 0, c.opens);
            if (sibling != nullptr)
                VwBlockClose(sibling);
        }
        int fd = ::open((root + "/" + c.name).c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::lseek(fd, c.offset, SEEK_SET), c.offset);
        errno = 0;
        HostFile *adopted = adoptDescriptor(fd);
        EXPECT_EQ(adopted != nullptr, c.opens);
        if (adopted == nullptr)
            EXPECT_EQ(errno, EFBIG);
        else
            VwBlockClose(adopted);
    }
    VwBlockClose(ref);
}

// Positions past 32 bits are never reported truncated: tell and seek fail.
// A file that large is refused when it is opened, so this one grows past
// 4 GiB once open, as a file still being written does.
TEST_F(PosixFile, PositionsBeyondFourGibibytesFail)
{
    const off_t size = off_t{5} << 30;
    const off_t marked = off_t{3} << 30;  // what END - 2 GiB reaches
    write("big", "");
    HostFile *file = open("big");
    ASSERT_NE(file, nullptr);
    {
        int fd = ::open((root + "/big").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        bool made = ::ftruncate(fd, size) == 0 && ::pwrite(fd, "M", 1, marked) == 1 &&
                    ::pwrite(fd, "L", 1, off_t{UINT32_MAX} - 1) == 1;
        ::close(fd);
        if (!made) {
            VwBlockClose(file);
            GTEST_SKIP() << "no sparse 5 GiB file here";
        }
    }
    uint32_t at = 0;
    char byte = 0;
    uint16_t got = 0;

    EXPECT_EQ(VwBlockSeek(file, 0, VW_SEEK_END), -1);
    EXPECT_EQ(tellOf(file), 0u);
    EXPECT_EQ(VwBlockSeek(file, INT32_MIN, VW_SEEK_END), 0);
    EXPECT_EQ(tellOf(file), static_cast<uint32_t>(marked));
    ASSERT_EQ(VwBlockRead(file, &byte, 1, &got), 0);
    EXPECT_EQ(byte, 'M');

    EXPECT_EQ(VwBlockSeek(file, -1, VW_SEEK_SET), 0);  // 0xFFFFFFFF: the last 32-bit position
    EXPECT_EQ(tellOf(file), UINT32_MAX);
    EXPECT_EQ(VwBlockSeek(file, 1, VW_SEEK_CUR), -1);
    EXPECT_EQ(tellOf(file), UINT32_MAX);

    // Reading ends at the last 32-bit position, with a reason for the host.
    char two[2] = {};
    ASSERT_EQ(VwBlockSeek(file, -2, VW_SEEK_SET), 0);
    ASSERT_EQ(VwBlockRead(file, two, 2, &got), 0);
    EXPECT_EQ(got, 1);
    EXPECT_EQ(two[0], 'L');
    EXPECT_EQ(file->xTell(file, &at), 0);
    EXPECT_EQ(at, UINT32_MAX);
    EXPECT_EQ(VwBlockRead(file, two, 2, &got), -1);
    EXPECT_EQ(zavar::host::readError(file), EFBIG);
    EXPECT_EQ(VwBlockSeek(file, 10, VW_SEEK_SET), 0);
    EXPECT_EQ(tellOf(file), 10u);

    // A reader near the end of the 32-bit positions meets the end of input
    // there instead of wrapping round to the start of the file.
    CharFile *chr = VwBlockToChar(file);
    ASSERT_NE(chr, nullptr);
    ASSERT_EQ(VwCharSeek(chr, -5000, VW_SEEK_SET), 0);
    int fetched = 0;
    while (vxfilbuf(chr) != -1 && fetched < 10)
        ++fetched;
    EXPECT_LE(fetched, 3);  // blocks from UINT32_MAX - 4999 on: at most three
    EXPECT_EQ(vxfilbuf(chr), -1);
    VwBlockClose(VwCharToBlock(chr));
}

// The filter sees a failed read as the end of its input; the host keeps
// the reason, and a cancelled file reads no more.
TEST_F(PosixFile, ReadErrorsAreKeptAndCancelStopsReading)
{
    char buffer[16];
    uint16_t got = 0;
    HostFile *directory = zavar::host::adoptDescriptor(::open(root.c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_NE(directory, nullptr);
    EXPECT_EQ(zavar::host::readError(directory), 0);
    EXPECT_EQ(VwBlockRead(directory, buffer, sizeof buffer, &got), -1);
    EXPECT_EQ(zavar::host::readError(directory), EISDIR);
    VwBlockClose(directory);

    write("a.txt", "abcdefgh");
    HostFile *file = open("a.txt");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(VwBlockRead(file, buffer, 4, &got), 0);
    EXPECT_EQ(zavar::host::readError(file), 0);
    zavar::host::cancelReads(file);
    EXPECT_EQ(VwBlockRead(file, buffer, 4, &got), -1);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(zavar::host::readError(file), ECANCELED);
    VwBlockClose(file);
}

TEST_F(PosixFile, SiblingFoundBesideTheReference)
{
    write("a/ref.ltr", "reference");
    write("a/side.ltr", "beside");
    write("b/side.ltr", "elsewhere");
    const struct {
        std::string name, want;
    } cases[] = {
        {root + "/missing/side.ltr", "beside"},
        {"C:\\LETTERS\\side.ltr", "beside"},
        {"LETTERS:side.ltr", "beside"},
        {"b/side.ltr", "beside"},  // relative to the working directory: not there
        {"side.ltr", "beside"},
        {root + "/b/side.ltr", "elsewhere"},  // the name itself opens
    };
    HostFile *reference = open("a/ref.ltr");
    ASSERT_NE(reference, nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HostFile *side = VwBlockOpen(reference, c.name.c_str(), 0);
        ASSERT_NE(side, VW_BAD_HOSTFILE);
        EXPECT_EQ(readRest(side), c.want);
        VwBlockClose(side);
    }
    EXPECT_EQ(readRest(reference), "reference");
    VwBlockClose(reference);
}

// The directory handle is taken at open: a later change of working
// directory, or a sibling of a sibling, still finds the same place.
TEST_F(PosixFile, SiblingUsesTheDirectoryHandle)
{
    write("a/ref.ltr", "reference");
    write("a/side.ltr", "beside");
    write("a/third.ltr", "third");
    ASSERT_EQ(::chdir((root + "/a").c_str()), 0);
    HostFile *reference = openFile("ref.ltr");
    ASSERT_NE(reference, nullptr);
    ASSERT_EQ(::chdir((root + "/cwd").c_str()), 0);
    HostFile *side = VwBlockOpen(reference, "x:\\side.ltr", 0);
    ASSERT_NE(side, VW_BAD_HOSTFILE);
    HostFile *third = VwBlockOpen(side, "y/third.ltr", 0);
    ASSERT_NE(third, VW_BAD_HOSTFILE);
    EXPECT_EQ(readRest(side), "beside");
    EXPECT_EQ(readRest(third), "third");
    for (HostFile *f : {third, side, reference})
        VwBlockClose(f);
}

// Names that are not one plain entry of the reference's directory open
// nothing, even where something of that name exists.
TEST_F(PosixFile, SiblingOpenStaysInTheDirectory)
{
    write("a/ref.ltr", "reference");
    write("a/side.ltr", "beside");
    write("a/sub/inner.ltr", "inner");
    write("outside.ltr", "outside");
    ASSERT_EQ(::symlink((root + "/outside.ltr").c_str(), (root + "/a/link.ltr").c_str()), 0);
    ASSERT_EQ(::symlink("side.ltr", (root + "/a/near.ltr").c_str()), 0);
    ASSERT_EQ(::mkfifo((root + "/a/fifo").c_str(), 0600), 0);

    HostFile *reference = open("a/ref.ltr");
    ASSERT_NE(reference, nullptr);
    const std::string names[] = {"",         ".",        "..",         "/etc",  "../outside.ltr", "sub/inner.ltr",
                                 "sub",      "link.ltr", "near.ltr",   "fifo",  "missing",        "/",
                                 "side.ltr/"};
    int before = openDescriptors();
    for (const std::string &name : names) {
        SCOPED_TRACE(name.substr(0, 20));
        SiblingSpec spec;
        spec.reference = reference;
        std::memcpy(spec.baseName, name.data(), std::min(name.size() + 1, sizeof spec.baseName));
        HostFile *opened = VW_BAD_HOSTFILE;
        EXPECT_NE(reference->xOpen(&opened, VW_SPEC_SIBLING, &spec, 1), 0);
        EXPECT_EQ(opened, VW_BAD_HOSTFILE);
    }
    EXPECT_EQ(openDescriptors(), before);

    // A name filling the record without its terminator, the record ending
    // where an inaccessible page begins: reading past the name would fault.
    static_assert(offsetof(SiblingSpec, baseName) + VW_BASE_NAME_SIZE == sizeof(SiblingSpec));
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    void *pages = ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(::mprotect(static_cast<char *>(pages) + page, page, PROT_NONE), 0);
    auto *edge = reinterpret_cast<SiblingSpec *>(static_cast<char *>(pages) + page - sizeof(SiblingSpec));
    edge->reference = reference;
    std::memset(edge->baseName, 'n', VW_BASE_NAME_SIZE);
    HostFile *opened = VW_BAD_HOSTFILE;
    EXPECT_NE(reference->xOpen(&opened, VW_SPEC_SIBLING, edge, 1), 0);
    EXPECT_EQ(opened, VW_BAD_HOSTFILE);
    ::munmap(pages, 2 * page);
    EXPECT_EQ(openDescriptors(), before);

    // The same refusals through the block layer, and the one name that opens.
    for (const char *name : {"/etc", "..", ".", ""}) {
        EXPECT_EQ(VwBlockOpen(reference, name, 0), VW_BAD_HOSTFILE) << name;
    }
    EXPECT_EQ(openDescriptors(), before);
    HostFile *side = VwBlockOpen(reference, "side.ltr", 0);
    ASSERT_NE(side, VW_BAD_HOSTFILE);
    VwBlockClose(side);
    VwBlockClose(reference);
}

TEST_F(PosixFile, OnlyNamedFilesHaveSiblingsAndOnlyTwoSpecTypesOpen)
{
    write("a/ref.ltr", "reference");
    write("a/side.ltr", "beside");
    HostFile *reference = open("a/ref.ltr");
    ASSERT_NE(reference, nullptr);
    const std::string path = root + "/a/side.ltr";
    for (int32_t specType : {0, 2, 8, 10, -1}) {
        HostFile *opened = VW_BAD_HOSTFILE;
        EXPECT_NE(reference->xOpen(&opened, specType, path.c_str(), 1), 0) << specType;
        EXPECT_EQ(opened, VW_BAD_HOSTFILE);
    }

    int fd = ::open((root + "/a/ref.ltr").c_str(), O_RDONLY);
    HostFile *adopted = adoptDescriptor(fd);
    ASSERT_NE(adopted, nullptr);
    EXPECT_EQ(VwBlockOpen(adopted, "zz/side.ltr", 0), VW_BAD_HOSTFILE);
    HostFile *byName = VwBlockOpen(adopted, path.c_str(), 0);
    ASSERT_NE(byName, VW_BAD_HOSTFILE);
    EXPECT_EQ(readRest(byName), "beside");
    for (HostFile *f : {byName, adopted, reference})
        VwBlockClose(f);
}

}  // namespace
