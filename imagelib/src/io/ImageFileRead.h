// Private interface of the file reader that every load goes through.
//
// A name is opened for reading as it is (kAnyFile, as a plain open would:
// pipes and devices included) or only when it is a regular file
// (kRegularOnly: the open does not wait for a FIFO's writer, and anything
// but a regular file is refused with EISDIR for a folder, EINVAL otherwise).
// A regular file has a size, taken at Open, and positioned reads that leave
// the sequential position alone and may run on several threads at once.
// Sequential reads (Get, Unget, Read) serve header parsers and streams of
// unknown length. Every read is all or nothing: a file that ends before the
// bytes asked for (it shrank since Open) fails with EIO. Every failure
// leaves its reason in errno.
#ifndef IMAGELIB_IMAGE_FILE_READ_H
#define IMAGELIB_IMAGE_FILE_READ_H

#include <cstddef>
#include <cstdint>
#include <memory>

namespace imagelib_detail {

class FileReader {
public:
    enum Mode { kAnyFile, kRegularOnly };

    FileReader() = default;
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    // False (errno set) when name cannot be opened or, with kRegularOnly, is
    // not a regular file.
    bool Open(const char* name, Mode mode = kAnyFile);

    bool Regular() const { return m_bRegular; }
    uint64_t Size() const { return m_size; }    // a regular file's size at Open; 0 otherwise

    // n bytes at offset into dst (regular files); false (errno set) on a read
    // error or when the file ends first. Safe from several threads at once.
    bool ReadAt(uint64_t offset, size_t n, void* dst) const;

    // The whole regular file, Size() bytes, into a new buffer (one byte for
    // an empty file); false (errno set) for a stream, when the buffer cannot
    // be had, on a read error or when the file ends first.
    bool ReadAll(std::unique_ptr<unsigned char[]>* pBytes, size_t* pSize) const;

    // Sequential reading from the start (buffered). Get gives the next byte,
    // or -1 at the end or on an error (then errno set); Unget steps back over
    // the byte Get gave last.
    int Get() {
        if (m_next < m_end) return m_buffer[m_next++];
        return Refill() ? m_buffer[m_next++] : -1;
    }
    void Unget() {
        if (m_next > 0) --m_next;
    }
    // Up to n bytes into dst; fewer only at the end or on an error.
    size_t Read(void* dst, size_t n);
    // Bytes that Get and Read have taken.
    uint64_t Position() const { return m_taken + m_next; }

private:
    bool Refill();

    int m_fd = -1;
    bool m_bRegular = false;
    uint64_t m_size = 0;
    std::unique_ptr<unsigned char[]> m_buffer;
    size_t m_next = 0;          // next byte of the buffer
    size_t m_end = 0;           // bytes in the buffer
    uint64_t m_taken = 0;       // bytes taken before the buffer's first one
};

}  // namespace imagelib_detail

#endif  // IMAGELIB_IMAGE_FILE_READ_H
