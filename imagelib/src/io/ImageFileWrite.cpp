// The file writer of the saves (see ImageFileWrite.h).
//
// Calls that not every POSIX system has are used where the build found
// them (IMAGELIB_HAVE_FALLOCATE, IMAGELIB_HAVE_SYNC_FILE_RANGE,
// IMAGELIB_HAVE_SIGTIMEDWAIT, IMAGELIB_HAVE_O_TMPFILE with
// IMAGELIB_HAVE_LINKAT, IMAGELIB_HAVE_FSETXATTR); without them Reserve
// reserves nothing, a durable save starts no writeback early, a signal a
// write raised is taken back with sigwait, every temporary file is named,
// and extended attributes are not copied.
//
// Sections
//   [TARGET]   where a name leads: a regular file to replace, or a direct target
//   [TEMP]     temporary files, unnamed or named, and the replaced file's attributes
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
#if IMAGELIB_HAVE_FSETXATTR
#include <sys/xattr.h>
#endif

namespace imagelib_detail {

#ifdef IMAGELIB_TESTING
std::atomic<bool> g_bUnnamedTemporaries{true};
#endif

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

// ---------------------------------------------------------------------------
// [TEMP] Temporary files
// ---------------------------------------------------------------------------

// A fresh name beside path: ".<name>.<random>".
std::string TemporaryPath(const std::string& path) {
    static std::atomic<unsigned> s_counter{0};
    std::string dir, base;
    SplitPath(path, &dir, &base);
    if (base.size() > kMaxTempBase) base.resize(kMaxTempBase);
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    unsigned long long key = static_cast<unsigned long long>(now.tv_nsec) ^
                             (static_cast<unsigned long long>(::getpid()) << 32) ^
                             (static_cast<unsigned long long>(s_counter++) * 0x9E3779B97F4A7C15ull);
    char suffix[13];
    const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (int i = 0; i < 12; ++i, key /= 36) suffix[i] = kDigits[key % 36];
    suffix[12] = '\0';
    return (dir == "/" ? "" : dir) + "/." + base + "." + suffix;
}

// Opens a new named temporary file beside path with O_EXCL, so nothing that
// exists is ever opened. Its name is held for the signal handlers before
// the file exists.
int OpenNamedTemporary(const std::string& path, mode_t mode, std::string* pTemp, TemporaryName* pHeld) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        *pTemp = TemporaryPath(path);
        if (!pHeld->Hold(*pTemp)) return -1;
        const int fd = ::open(pTemp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

#if IMAGELIB_HAVE_O_TMPFILE && IMAGELIB_HAVE_LINKAT

#ifdef IMAGELIB_TESTING
bool UnnamedTemporariesOn() { return g_bUnnamedTemporaries.load(std::memory_order_relaxed); }
#else
constexpr bool UnnamedTemporariesOn() { return true; }
#endif

std::string DescriptorLink(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// An unnamed file in dir, or -1: errno EOPNOTSUPP, EISDIR or EINVAL where the
// file system or the kernel makes none, or ENOENT where /proc, through
// which Commit links it, is missing.
int OpenUnnamed(const std::string& dir, mode_t mode) {
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    struct stat st;
    if (::stat(DescriptorLink(fd).c_str(), &st) != 0) {
        ::close(fd);
        errno = ENOENT;
        return -1;
    }
    return fd;
}

// Gives the unnamed file fd the name to (which must not exist): through its
// link in /proc, or by the descriptor itself where that is allowed.
bool LinkDescriptor(int fd, const std::string& to) {
    if (::linkat(AT_FDCWD, DescriptorLink(fd).c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
#ifdef AT_EMPTY_PATH
    const int error = errno;
    if (error != EEXIST) {
        if (::linkat(fd, "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH) == 0) return true;
        if (errno != EEXIST) errno = error;
    }
#endif
    return false;
}

#endif  // IMAGELIB_HAVE_O_TMPFILE && IMAGELIB_HAVE_LINKAT

#if IMAGELIB_HAVE_FSETXATTR
// Calls get(buffer, size) (a list or a value of extended attributes) until
// the buffer holds the whole answer; its length, or -1.
template <class Get>
ssize_t GetSized(Get get, std::vector<char>* pBuffer) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        const ssize_t size = get(nullptr, 0);
        if (size <= 0) return size;
        pBuffer->resize(static_cast<size_t>(size));
        const ssize_t got = get(pBuffer->data(), pBuffer->size());
        if (got >= 0 || errno != ERANGE) return got;     // ERANGE: grew in between
    }
    return -1;
}

// The extended attributes of the file at from (ACLs are system.posix_acl_*
// attributes) onto fd. One that the process may not read or set (another
// security module's label, trusted.*) is left out; that fails no save.
void CopyAttributes(const std::string& from, int fd) {
    const int saved = errno;
    std::vector<char> names;
    const ssize_t listed =
        GetSized([&](char* p, size_t n) { return ::listxattr(from.c_str(), p, n); }, &names);
    std::vector<char> value;
    for (size_t i = 0; listed > 0 && i < static_cast<size_t>(listed);) {
        const char* name = names.data() + i;
        i += std::strlen(name) + 1;
        const ssize_t size =
            GetSized([&](char* p, size_t n) { return ::getxattr(from.c_str(), name, p, n); }, &value);
        if (size < 0) continue;
        if (::fsetxattr(fd, name, value.data(), static_cast<size_t>(size), 0) != 0) {}   // best effort
    }
    errno = saved;
}
#endif  // IMAGELIB_HAVE_FSETXATTR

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

// All n bytes to fd at offset; false with errno set on the first failure.
bool WriteAllAt(int fd, const unsigned char* p, size_t n, unsigned long long offset) {
    while (n > 0) {
        ssize_t written;
        {
            const int saved = errno;
            HoldWriteSignals hold;
            errno = saved;
            written = ::pwrite(fd, p, n, static_cast<off_t>(offset));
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
        offset += static_cast<unsigned long long>(written);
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
        struct stat st;
        m_bSeekable = ::fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode);
        return true;
    }

    // A file the process may not write (read-only mode, another owner) is
    // not replaced either, though its folder would allow the rename: the save
    // fails as a write in place would.
    if (target.bExists && ::faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0)
        return Fail(errno);

    m_targetPath = target.path;
    if (!OpenTemporaryFile(target.bExists)) {
        const int error = errno;
        Discard();
        return Fail(error);
    }
    m_bAtomic = true;
    m_bSeekable = true;
    m_bReplacing = target.bExists;
    // An existing file passes on its owner, attributes and mode, in that
    // order: a change of owner clears file capabilities and the set-id bits,
    // and an ACL's mask is the group bits of the mode.
    if (target.bExists) {
        const struct stat& st = target.st;
        if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
            if (::fchown(m_fd, st.st_uid, st.st_gid) != 0) {}    // best effort
        }
#if IMAGELIB_HAVE_FSETXATTR
        CopyAttributes(target.path, m_fd);
#endif
        if (::fchmod(m_fd, st.st_mode & 07777) != 0) {
            const int error = errno;
            Discard();
            return Fail(error);
        }
    }
    return true;
}

// A new file gets the mode a plain create would give (0666 less the umask,
// or the folder's default ACL); one replacing a file starts private and
// takes that file's mode once its owner is set.
bool FileWriter::OpenTemporaryFile(bool bExists) {
    const mode_t mode = bExists ? 0600 : 0666;
#if IMAGELIB_HAVE_O_TMPFILE && IMAGELIB_HAVE_LINKAT
    if (UnnamedTemporariesOn()) {
        std::string dir, base;
        SplitPath(m_targetPath, &dir, &base);
        m_fd = OpenUnnamed(dir, mode);
        if (m_fd >= 0) return true;
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) return false;
    }
#endif
    m_fd = OpenNamedTemporary(m_targetPath, mode, &m_tempPath, &m_heldName);
    if (m_fd >= 0) return true;
    const int error = errno;
    m_tempPath.clear();
    m_heldName.Release();
    errno = error;
    return false;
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

bool FileWriter::WriteAt(unsigned long long offset, const void* p, size_t n) {
    if (m_fd < 0) return Fail(m_error != 0 ? m_error : EBADF);
    if (m_error != 0) return Fail(m_error);
    if (!m_bSeekable) {
        errno = ESPIPE;
        return false;
    }
    const unsigned long long kMaxOffset = static_cast<unsigned long long>(std::numeric_limits<off_t>::max());
    if (offset > kMaxOffset || n > kMaxOffset - offset) return Fail(EFBIG);
    if (!Flush()) return false;
    if (!WriteAllAt(m_fd, static_cast<const unsigned char*>(p), n, offset)) return Fail(errno);
    m_end = std::max(m_end, offset + n);
    return true;
}

bool FileWriter::Commit() {
    if (m_fd < 0) return Fail(m_error != 0 ? m_error : EBADF);
    if (m_error != 0 || !Flush()) {
        const int error = m_error;
        Discard();
        return Fail(error);
    }
    const unsigned long long size = std::max(m_written, m_end);
    if (m_reserved > size && ::ftruncate(m_fd, static_cast<off_t>(size)) != 0) {
        const int error = errno;
        Discard();
        return Fail(error);
    }
    if (Atomic() && m_bDurable && ::fsync(m_fd) != 0) {
        const int error = errno;
        Discard();
        return Fail(error);
    }
    // An unnamed file is linked through a second descriptor, so that the
    // close, which reports the last write errors on some file systems, comes
    // before the file takes a name.
    int linkFd = -1;
    if (Unnamed()) {
        linkFd = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
        if (linkFd < 0) {
            const int error = errno;
            Discard();
            return Fail(error);
        }
    }
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0 && errno != EINTR) {
        const int error = errno;
        if (linkFd >= 0) ::close(linkFd);
        Discard();
        return Fail(error);
    }
    if (!Atomic()) return true;
    if (linkFd >= 0) {
        m_fd = linkFd;
        if (!LinkUnnamed()) {
            const int error = errno;
            Discard();
            return Fail(error);
        }
        ::close(m_fd);
        m_fd = -1;
    } else if (::rename(m_tempPath.c_str(), m_targetPath.c_str()) != 0) {
        const int error = errno;
        Discard();
        return Fail(error);
    }
    m_tempPath.clear();
    m_heldName.Release();
    m_bAtomic = false;
    m_bSeekable = false;
    // The new name reaches the disk with the folder (best effort).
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

// The unnamed file m_fd takes the target's name: linked to it straight when
// there was no such file (and still is none), otherwise linked to a
// temporary name that is renamed over it (the only moment a temporary name
// exists).
bool FileWriter::LinkUnnamed() {
#if IMAGELIB_HAVE_O_TMPFILE && IMAGELIB_HAVE_LINKAT
    if (!m_bReplacing) {
        if (LinkDescriptor(m_fd, m_targetPath)) return true;
        if (errno != EEXIST) return false;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temp = TemporaryPath(m_targetPath);
        if (!LinkDescriptor(m_fd, temp)) {
            if (errno == EEXIST) continue;
            return false;
        }
        if (::rename(temp.c_str(), m_targetPath.c_str()) == 0) return true;
        const int error = errno;
        ::unlink(temp.c_str());
        errno = error;
        return false;
    }
    errno = EEXIST;
    return false;
#else
    errno = ENOSYS;     // no unnamed files are made
    return false;
#endif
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
    m_heldName.Release();
    m_bAtomic = false;
    m_bSeekable = false;
    m_bReplacing = false;
    m_targetPath.clear();
    m_buffer.clear();
    m_written = 0;
    m_end = 0;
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
