// The file reader of the loads (see ImageFileRead.h), and the limit on
// decoded pixels the loads of compressed pictures obey.
#include "io/ImageFileRead.h"

#include "Image.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace imagelib_detail {

namespace {

const size_t kBufferSize = size_t(1) << 16;     // bytes of one sequential read

// Reads from fd into [p, p + n), at offset or, when offset is negative, from
// the file's position; an interrupted call is made again. With bAll it goes
// on until n bytes or the end, otherwise it stops after the first call that
// gives bytes. Returns the bytes read; *pError tells a read error (errno
// set) from the end of the file.
size_t ReadLoop(int fd, unsigned char* p, size_t n, int64_t offset, bool bAll, bool* pError) {
    *pError = false;
    size_t done = 0;
    while (done < n) {
        const size_t want = std::min<size_t>(n - done, std::numeric_limits<ssize_t>::max());
        const ssize_t got = offset < 0 ? ::read(fd, p + done, want)
                                       : ::pread(fd, p + done, want, static_cast<off_t>(offset + int64_t(done)));
        if (got < 0) {
            if (errno == EINTR) continue;
            *pError = true;
            break;
        }
        if (got == 0) break;
        done += static_cast<size_t>(got);
        if (!bAll) break;
    }
    return done;
}

}  // namespace

FileReader::~FileReader() {
    if (m_fd >= 0) ::close(m_fd);
}

bool FileReader::Open(const char* name, Mode mode) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_bRegular = false;
    m_size = 0;
    m_next = m_end = 0;
    m_taken = 0;
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | (mode == kRegularOnly ? O_NONBLOCK : 0);
    const int fd = ::open(name, flags);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return false;
    }
    if (mode == kRegularOnly && !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    m_fd = fd;
    m_bRegular = S_ISREG(st.st_mode);
    m_size = m_bRegular && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    return true;
}

bool FileReader::ReadAt(uint64_t offset, size_t n, void* dst) const {
    if (m_fd < 0 || !m_bRegular) {
        errno = m_fd < 0 ? EBADF : ESPIPE;
        return false;
    }
    const uint64_t kMaxOffset = static_cast<uint64_t>(std::numeric_limits<off_t>::max());
    if (offset > kMaxOffset || n > kMaxOffset - offset) {
        errno = EIO;        // beyond any file: it ends first
        return false;
    }
    bool bError = false;
    if (ReadLoop(m_fd, static_cast<unsigned char*>(dst), n, static_cast<int64_t>(offset), true, &bError) == n)
        return true;
    if (!bError) errno = EIO;
    return false;
}

bool FileReader::ReadAll(std::unique_ptr<unsigned char[]>* pBytes, size_t* pSize) const {
    if (m_fd < 0 || !m_bRegular) {
        errno = m_fd < 0 ? EBADF : ESPIPE;
        return false;
    }
    if (m_size > SIZE_MAX) {
        errno = EFBIG;
        return false;
    }
    const size_t size = static_cast<size_t>(m_size);
    std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[size ? size : 1]);
    if (!bytes) {
        errno = ENOMEM;
        return false;
    }
    if (!ReadAt(0, size, bytes.get())) return false;
    *pBytes = std::move(bytes);
    *pSize = size;
    return true;
}

bool FileReader::Refill() {
    if (m_fd < 0) {
        errno = EBADF;
        return false;
    }
    if (!m_buffer) m_buffer.reset(new unsigned char[kBufferSize]);
    m_taken += m_end;
    m_next = m_end = 0;
    bool bError = false;
    const int64_t offset = m_bRegular ? static_cast<int64_t>(m_taken) : -1;
    m_end = ReadLoop(m_fd, m_buffer.get(), kBufferSize, offset, false, &bError);
    return m_end > 0;
}

size_t FileReader::Read(void* dst, size_t n) {
    unsigned char* p = static_cast<unsigned char*>(dst);
    const size_t fromBuffer = std::min(n, m_end - m_next);
    if (fromBuffer > 0) std::memcpy(p, m_buffer.get() + m_next, fromBuffer);
    m_next += fromBuffer;
    if (fromBuffer == n) return n;
    if (m_fd < 0) {
        errno = EBADF;
        return fromBuffer;
    }
    // The buffer is used up: the rest comes straight into dst.
    m_taken += m_end;
    m_next = m_end = 0;
    bool bError = false;
    const int64_t offset = m_bRegular ? static_cast<int64_t>(m_taken) : -1;
    const size_t got = ReadLoop(m_fd, p + fromBuffer, n - fromBuffer, offset, true, &bError);
    m_taken += got;
    return fromBuffer + got;
}

}  // namespace imagelib_detail

namespace {
std::atomic<unsigned long long> s_maxDecodedPixels{1ull << 28};
}

void CImage::SetMaxDecodedPixels(unsigned long long nPixels) {
    s_maxDecodedPixels.store(nPixels, std::memory_order_relaxed);
}

unsigned long long CImage::GetMaxDecodedPixels() {
    return s_maxDecodedPixels.load(std::memory_order_relaxed);
}
