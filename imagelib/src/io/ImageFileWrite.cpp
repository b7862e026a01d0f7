// The file writer of the saves (see ImageFileWrite.h).
//
// Calls that not every POSIX system has are used where the build found
// them (IMAGELIB_HAVE_FALLOCATE, IMAGELIB_HAVE_SYNC_FILE_RANGE,
// IMAGELIB_HAVE_SIGTIMEDWAIT); without them Reserve reserves nothing, a
// durable save starts no writeback early, and a signal a write raised is
// taken back with sigwait.
//
// Sections
//   [TARGET]   where a name leads: a regular file to replace, or a direct target
//   [SIGNALS]  SIGPIPE and SIGXFSZ held back during each write
//   [WRITER]   FileWriter
#include "io/ImageFileWrite.h"
#include "platform/ImageTuning.h"

#include "Image.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace imagelib_detail {

namespace {

const size_t kBufferSize = size_t(1) << 18;     // bytes gathered before a write
const int kMaxLinks = 40;                       // symbolic links followed, as the kernel does
const size_t kMaxTempBase = 200;                // characters of the target's name in the temporary name

std::atomic<bool> s_bDurableSaves{false};

// ---------------------------------------------------------------------------
// [TARGET] Where a name leads
// ---------------------------------------------------------------------------

struct Target {
    bool bRegular = false;      // replace path atomically
    bool bExists = false;       // path exists (then st holds its status)
    std::string path;           // the file to replace, or the name to open directly
    struct stat st;
};

void SplitPath(const std::string& path, std::string* pDir, std::string* pBase) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        *pDir = ".";
        *pBase = path;
    } else {
        *pDir = slash == 0 ? "/" : path.substr(0, slash);
        *pBase = path.substr(slash + 1);
    }
}

bool IsUnderProc(const std::string& path) {
    return path == "/proc" || path.compare(0, 6, "/proc/") == 0;
}

// Follows symbolic links in the last component (the folders are resolved by
// realpath) to the file a save replaces. Links into /proc (/dev/stdout,
// /dev/fd/N) stand for open descriptors: those names are written directly.
bool ResolveTarget(const char* name, Target* pTarget) {
    std::string path = name;
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
        std::string dir, base;
        SplitPath(path, &dir, &base);
        char* real = ::realpath(dir.c_str(), nullptr);
        if (real == nullptr) return false;
        const std::string realDir = real;
        std::free(real);
        if (IsUnderProc(realDir)) {
            pTarget->path = path;
            return true;
        }
        const std::string full = (realDir == "/" ? "" : realDir) + "/" + base;
        struct stat st;
        if (base.empty() || ::lstat(full.c_str(), &st) != 0) {
            if (!base.empty() && errno != ENOENT) return false;
            pTarget->bRegular = !base.empty();      // a new file: made like a replaced one
            pTarget->path = base.empty() ? path : full;
            return true;
        }
        if (S_ISLNK(st.st_mode)) {
            std::vector<char> link(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
            const ssize_t n = ::readlink(full.c_str(), link.data(), link.size());
            if (n < 0) return false;
            if (static_cast<size_t>(n) >= link.size()) {    // grew since lstat
                errno = ENAMETOOLONG;
                return false;
            }
            const std::string to(link.data(), static_cast<size_t>(n));
            path = (!to.empty() && to[0] == '/') ? to : realDir + "/" + to;
            continue;
        }
        pTarget->bRegular = S_ISREG(st.st_mode);
        pTarget->bExists = true;
        pTarget->path = full;
        pTarget->st = st;
        return true;
    }
    errno = ELOOP;
    return false;
}

// Opens a new temporary file beside path, named ".<name>.<random>", with
// O_EXCL so nothing that exists is ever opened.
int OpenTemporary(const std::string& path, mode_t mode, std::string* pTemp) {
    static std::atomic<unsigned> s_counter{0};
    std::string dir, base;
    SplitPath(path, &dir, &base);
    if (base.size() > kMaxTempBase) base.resize(kMaxTempBase);
    for (int attempt = 0; attempt < 100; ++attempt) {
        struct timespec now;
        ::clock_gettime(CLOCK_REALTIME, &now);
        unsigned long long key = static_cast<unsigned long long>(now.tv_nsec) ^
                                 (static_cast<unsigned long long>(::getpid()) << 32) ^
                                 (static_cast<unsigned long long>(s_counter++) * 0x9E3779B97F4A7C15ull);
        char suffix[13];
        const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
        for (int i = 0; i < 12; ++i, key /= 36) suffix[i] = kDigits[key % 36];
        suffix[12] = '\0';
        *pTemp = (dir == "/" ? "" : dir) + "/." + base + "." + suffix;
        const int fd = ::open(pTemp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// ---------------------------------------------------------------------------
// [SIGNALS] A write to a pipe without reader raises SIGPIPE, one beyond the
// file size limit SIGXFSZ; both would end the process. They are blocked in
// this thread for the write and, when the write raised them, taken back.
// ---------------------------------------------------------------------------

class HoldWriteSignals {
public:
    HoldWriteSignals() {
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGPIPE);
        sigaddset(&m_set, SIGXFSZ);
        pthread_sigmask(SIG_BLOCK, &m_set, &m_old);
        sigpending(&m_pendingBefore);
    }
    ~HoldWriteSignals() {
        sigset_t pending;
        sigpending(&pending);
        for (int sig : {SIGPIPE, SIGXFSZ}) {
            if (sigismember(&pending, sig) && !sigismember(&m_pendingBefore, sig)) {
                sigset_t one;
                sigemptyset(&one);
                sigaddset(&one, sig);
                const int saved = errno;
#if IMAGELIB_HAVE_SIGTIMEDWAIT
                const struct timespec zero = {0, 0};
                while (sigtimedwait(&one, nullptr, &zero) < 0 && errno == EINTR) {}
#else
                int taken = 0;
                sigwait(&one, &taken);      // pending: returns at once
#endif
                errno = saved;
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }
    HoldWriteSignals(const HoldWriteSignals&) = delete;
    HoldWriteSignals& operator=(const HoldWriteSignals&) = delete;

private:
    sigset_t m_set;
    sigset_t m_old;
    sigset_t m_pendingBefore;
};

// All n bytes to fd; false with errno set on the first failure.
bool WriteAll(int fd, const unsigned char* p, size_t n) {
    while (n > 0) {
        ssize_t written;
        {
            const int saved = errno;
            HoldWriteSignals hold;
            errno = saved;
            written = ::write(fd, p, n);
        }
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (written == 0) {
            errno = EIO;
            return false;
        }
        p += written;
        n -= static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// [WRITER] FileWriter
// ---------------------------------------------------------------------------

FileWriter::~FileWriter() {
    Discard();
}

bool FileWriter::Fail(int error) {
    if (m_error == 0) m_error = error;
    errno = m_error;
    return false;
}

bool FileWriter::Open(const char* name) {
    return Open(name, DurableSaves());
}

bool FileWriter::Open(const char* name, bool bDurable) {
    Discard();
    m_error = 0;
    m_bDurable = bDurable;
    Target target;
    if (!ResolveTarget(name, &target)) return Fail(errno);

    if (!target.bRegular) {
        m_fd = ::open(target.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
        if (m_fd < 0) return Fail(errno);
        return true;
    }

    // A file the process may not write (read-only mode, another owner) is
    // not replaced either, though its folder would allow the rename: the save
    // fails as a write in place would.
    if (target.bExists && ::faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0)
        return Fail(errno);

    // A new file gets the mode a plain create would give (0666 less the
    // umask); an existing one its own owner and mode.
    m_fd = OpenTemporary(target.path, target.bExists ? 0600 : 0666, &m_tempPath);
    if (m_fd < 0) {
        m_tempPath.clear();
        return Fail(errno);
    }
    if (target.bExists) {
        const struct stat& st = target.st;
        if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
            if (::fchown(m_fd, st.st_uid, st.st_gid) != 0) {}    // best effort
        }
        if (::fchmod(m_fd, st.st_mode & 07777) != 0) {
            const int error = errno;
            Discard();
            return Fail(error);
        }
    }
    m_targetPath = target.path;
    return true;
}

// A file that Commit flushes to disk (durable) has its writeback started
// every kWritebackBytes (sync_file_range does not wait for it): the disk
// writes those bytes while the next ones are made and copied, and the flush
// at the end waits only for the last of them. The call is advice; fsync
// reports every error. Otherwise the system writes the file back when it
// likes.
bool FileWriter::WriteOut(const unsigned char* p, size_t n) {
#if IMAGELIB_HAVE_SYNC_FILE_RANGE
    const bool bEarlyWriteback = m_bDurable && Atomic();
#else
    const bool bEarlyWriteback = false;
#endif
    while (n > 0) {
        const size_t piece = bEarlyWriteback ? std::min(n, kWritebackBytes) : n;
        if (!WriteAll(m_fd, p, piece)) return Fail(errno);
        p += piece;
        n -= piece;
        m_written += piece;
#if IMAGELIB_HAVE_SYNC_FILE_RANGE
        if (bEarlyWriteback && m_written - m_writebackStarted >= kWritebackBytes) {
            const int saved = errno;
            ::sync_file_range(m_fd, static_cast<off_t>(m_writebackStarted),
                              static_cast<off_t>(m_written - m_writebackStarted), SYNC_FILE_RANGE_WRITE);
            errno = saved;
            m_writebackStarted = m_written;
        }
#endif
    }
    return true;
}

bool FileWriter::Flush() {
    if (m_buffer.empty()) return true;
    const bool bOk = WriteOut(m_buffer.data(), m_buffer.size());
    m_buffer.clear();
    return bOk;
}

bool FileWriter::Write(const void* p, size_t n) {
    if (m_fd < 0) return Fail(m_error != 0 ? m_error : EBADF);
    if (m_error != 0) return Fail(m_error);
    if (n == 0) return true;
    const unsigned char* bytes = static_cast<const unsigned char*>(p);
    if (m_buffer.capacity() < kBufferSize) m_buffer.reserve(kBufferSize);
    if (m_buffer.size() + n <= kBufferSize) {
        m_buffer.insert(m_buffer.end(), bytes, bytes + n);
        return true;
    }
    if (!Flush()) return false;
    if (n < kBufferSize) {
        m_buffer.insert(m_buffer.end(), bytes, bytes + n);
        return true;
    }
    return WriteOut(bytes, n);
}

void FileWriter::Reserve(unsigned long long n) {
    if (m_fd < 0 || !Atomic() || m_written != 0 || n <= m_reserved) return;
    if (n > static_cast<unsigned long long>(std::numeric_limits<off_t>::max())) return;
    // fallocate, not posix_fallocate: where the file system has no such
    // allocation, nothing is done rather than zeros written. Where the
    // system has no fallocate, nothing is reserved either.
    // Beyond a file size limit it raises SIGXFSZ as a write would; the
    // writes then fail with EFBIG.
#if IMAGELIB_HAVE_FALLOCATE
    const int saved = errno;
    {
        HoldWriteSignals hold;
        if (::fallocate(m_fd, 0, 0, static_cast<off_t>(n)) == 0) m_reserved = n;
    }
    errno = saved;
#endif
}

bool FileWriter::Commit() {
    if (m_fd < 0) return Fail(m_error != 0 ? m_error : EBADF);
    if (m_error != 0 || !Flush()) {
        const int error = m_error;
        Discard();
        return Fail(error);
    }
    if (m_reserved > m_written && ::ftruncate(m_fd, static_cast<off_t>(m_written)) != 0) {
        const int error = errno;
        Discard();
        return Fail(error);
    }
    if (Atomic() && m_bDurable && ::fsync(m_fd) != 0) {
        const int error = errno;
        Discard();
        return Fail(error);
    }
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0 && errno != EINTR) {
        const int error = errno;
        Discard();
        return Fail(error);
    }
    if (!Atomic()) return true;
    if (::rename(m_tempPath.c_str(), m_targetPath.c_str()) != 0) {
        const int error = errno;
        Discard();
        return Fail(error);
    }
    m_tempPath.clear();
    // The rename itself reaches the disk with the folder (best effort).
    if (m_bDurable) {
        std::string dir, base;
        SplitPath(m_targetPath, &dir, &base);
        const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd >= 0) {
            ::fsync(dirFd);
            ::close(dirFd);
        }
    }
    m_targetPath.clear();
    return true;
}

void FileWriter::Discard() {
    const int saved = errno;
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_tempPath.empty()) {
        ::unlink(m_tempPath.c_str());
        m_tempPath.clear();
    }
    m_targetPath.clear();
    m_buffer.clear();
    m_written = 0;
    m_writebackStarted = 0;
    m_reserved = 0;
    errno = saved;
}

bool DurableSaves() {
    return s_bDurableSaves.load(std::memory_order_relaxed);
}

bool WriteWholeFile(const char* name, const void* p, size_t n) {
    FileWriter writer;
    if (!writer.Open(name)) return false;
    writer.Reserve(n);
    return writer.Write(p, n) && writer.Commit();
}

}  // namespace imagelib_detail

void CImage::SetDurableSaves(bool bDurable) {
    imagelib_detail::s_bDurableSaves.store(bDurable, std::memory_order_relaxed);
}
