// Names under which the fuzz targets hand bytes to the loaders and take the
// savers' output back: a memory-backed regular file, and a pipe holding the
// bytes (a stream of unknown length, read to its end).
#ifndef FUZZ_FUZZFILES_H
#define FUZZ_FUZZFILES_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzz_files {

inline void Check(bool bCondition) {
    if (!bCondition) __builtin_trap();
}

// A memory-backed file (one per slot, reused across inputs) reachable by name.
class MemoryFile {
public:
    explicit MemoryFile(const char* tag) : m_fd(memfd_create(tag, 0)) {
        Check(m_fd >= 0);
        m_path = "/proc/self/fd/" + std::to_string(m_fd);
    }
    ~MemoryFile() { close(m_fd); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    // Replaces the contents; returns the name.
    const char* Hold(const uint8_t* data, size_t size) {
        Check(ftruncate(m_fd, 0) == 0);
        Check(size == 0 || pwrite(m_fd, data, size, 0) == static_cast<ssize_t>(size));
        return m_path.c_str();
    }
    const char* Name() const { return m_path.c_str(); }
    std::vector<uint8_t> Contents() const {
        const off_t size = lseek(m_fd, 0, SEEK_END);
        Check(size >= 0);
        std::vector<uint8_t> bytes(static_cast<size_t>(size));
        Check(bytes.empty() || pread(m_fd, bytes.data(), bytes.size(), 0) == size);
        return bytes;
    }

private:
    int m_fd;
    std::string m_path;
};

// A pipe already holding the bytes, its writing end closed: a reader gets
// them, then the end of the stream. Only for inputs that fit its buffer.
const size_t kPipeBytes = 65536;

class PipeFile {
public:
    PipeFile(const uint8_t* data, size_t size) {
        int fds[2];
        Check(size <= kPipeBytes && pipe(fds) == 0);
        m_read = fds[0];
        Check(size == 0 || write(fds[1], data, size) == static_cast<ssize_t>(size));
        close(fds[1]);
        m_path = "/proc/self/fd/" + std::to_string(m_read);
    }
    ~PipeFile() { close(m_read); }
    PipeFile(const PipeFile&) = delete;
    PipeFile& operator=(const PipeFile&) = delete;
    const char* Name() const { return m_path.c_str(); }

private:
    int m_read;
    std::string m_path;
};

}  // namespace fuzz_files

#endif  // FUZZ_FUZZFILES_H
