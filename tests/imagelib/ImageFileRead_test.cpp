// The loads' file reader, where the loaders do not reach: a file that
// changes between Open and the read, and a stream that arrives in pieces
// with its reads interrupted by a signal.
#include "BmpBuilder.h"
#include "io/ImageFileRead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

using imagelib_detail::FileReader;

namespace {

std::vector<BYTE> Pattern(size_t n) {
    std::vector<BYTE> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<BYTE>(i * 7 + 3);
    return bytes;
}

std::string Scratch(const char* name) {
    return "file_read_" + std::to_string(::getpid()) + "_" + name;
}

TEST(FileRead, FileThatShrinksAfterOpenFailsWhereItEnds) {
    // Size() is the size at Open; a read past the end that the file has now
    // fails with EIO, reads before it still succeed, and ReadAll fails.
    const std::string path = Scratch("shrinks");
    const std::vector<BYTE> bytes = Pattern(3000);
    ASSERT_TRUE(WriteFileBytes(path, bytes));
    FileReader file;
    ASSERT_TRUE(file.Open(path.c_str()));
    ASSERT_TRUE(file.Regular());
    EXPECT_EQ(file.Size(), 3000u);
    ASSERT_EQ(::truncate(path.c_str(), 1000), 0);

    const struct {
        uint64_t offset;
        size_t n;
        bool bOk;
    } kReads[] = {{0, 1000, true}, {999, 1, true}, {999, 2, false}, {1000, 1, false}, {2000, 1000, false}};
    for (const auto& r : kReads) {
        SCOPED_TRACE(testing::Message() << r.offset << " + " << r.n);
        std::vector<BYTE> got(r.n, 0xEE);
        errno = 0;
        EXPECT_EQ(file.ReadAt(r.offset, r.n, got.data()), r.bOk);
        if (r.bOk) {
            EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + static_cast<long>(r.offset)));
        } else {
            EXPECT_EQ(errno, EIO);
        }
    }
    std::unique_ptr<BYTE[]> all;
    size_t size = 0;
    errno = 0;
    EXPECT_FALSE(file.ReadAll(&all, &size));
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(all, nullptr);
    ::unlink(path.c_str());
}

TEST(FileRead, FileThatGrowsAfterOpenIsReadToItsSizeAtOpen) {
    const std::string path = Scratch("grows");
    const std::vector<BYTE> bytes = Pattern(2000);
    ASSERT_TRUE(WriteFileBytes(path, bytes));
    FileReader file;
    ASSERT_TRUE(file.Open(path.c_str(), FileReader::kRegularOnly));
    std::vector<BYTE> longer = Pattern(9000);
    ASSERT_TRUE(WriteFileBytes(path, longer));
    std::unique_ptr<BYTE[]> all;
    size_t size = 0;
    ASSERT_TRUE(file.ReadAll(&all, &size));
    ASSERT_EQ(size, 2000u);
    EXPECT_EQ(std::memcmp(all.get(), longer.data(), size), 0);
    ::unlink(path.c_str());
}

int s_signals = 0;
void CountSignal(int) {
    ++s_signals;
}

TEST(FileRead, StreamInPiecesWithInterruptedReadsArrivesWhole) {
    // A pipe whose writer sends small pieces with pauses: each read gives a
    // short count, and SIGUSR1 (its handler installed without SA_RESTART)
    // interrupts the reads blocked in between. Read still gives every byte,
    // then fewer at the end of the stream; Get and Unget walk the same bytes.
    struct sigaction action = {};
    struct sigaction old = {};
    action.sa_handler = CountSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &old), 0);
    s_signals = 0;

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::vector<BYTE> bytes = Pattern(100000);
    const std::string name = "/proc/self/fd/" + std::to_string(fds[0]);
    FileReader reader;
    ASSERT_TRUE(reader.Open(name.c_str()));
    EXPECT_FALSE(reader.Regular());
    ::close(fds[0]);

    std::vector<BYTE> got(bytes.size() + 10, 0);
    size_t nGot = 0;
    int firstByte = -1;
    std::atomic<bool> bDone{false};
    std::thread readThread([&] {
        firstByte = reader.Get();
        reader.Unget();
        nGot = reader.Read(got.data(), got.size());
        bDone = true;
    });
    const pthread_t readHandle = readThread.native_handle();
    // The writing end does not block, so a reader that gave up early ends
    // the loop rather than leaving it waiting for room.
    ASSERT_EQ(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
    for (size_t done = 0; done < bytes.size() && !bDone;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!bDone) pthread_kill(readHandle, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const ssize_t n = ::write(fds[1], bytes.data() + done, std::min<size_t>(bytes.size() - done, 20000));
        if (n > 0) done += static_cast<size_t>(n);
    }
    ::close(fds[1]);
    readThread.join();
    ASSERT_EQ(::sigaction(SIGUSR1, &old, nullptr), 0);

    EXPECT_GT(s_signals, 0);
    EXPECT_EQ(firstByte, bytes[0]);
    ASSERT_EQ(nGot, bytes.size());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), got.begin()));
    EXPECT_EQ(reader.Position(), bytes.size());
    EXPECT_EQ(reader.Get(), -1);
    // A stream has no positioned reads.
    BYTE b = 0;
    errno = 0;
    EXPECT_FALSE(reader.ReadAt(0, 1, &b));
    EXPECT_EQ(errno, ESPIPE);
}

}  // namespace
