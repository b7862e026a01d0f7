// Private interface of the file writer that every save goes through.
//
// A regular file (existing or new) is replaced atomically: the bytes go to a
// temporary file in the same folder, which is renamed over the target only
// when every write succeeded, so a failed save leaves the previous file as it
// was and no temporary file behind. A durable writer (CImage::SetDurableSaves)
// also waits for the disk: the file is flushed before the rename and its
// folder after it, so the new content survives a power cut once Commit
// returns. The target keeps its
// permission bits (and its owner where the process may set it); a symbolic
// link keeps pointing where it did: the file it leads to is replaced. An
// existing file the process may not write (by its mode or owner) is not
// replaced: the save fails with EACCES and the file is unchanged. A file with
// other hard links becomes a new file under this name; its other names keep
// the previous content.
// Anything else (a pipe, a terminal, a device, /dev/stdout and the other
// descriptor links under /proc) is opened write-only and written directly.
//
// A reader that has left a pipe gives EPIPE: the write fails and SIGPIPE,
// blocked in the writing thread during each write, does not end the process.
// SIGXFSZ (a file size limit) is handled the same way and gives EFBIG.
// Every failure leaves its errno reason in Error() and in errno.
#ifndef IMAGELIB_IMAGE_FILE_WRITE_H
#define IMAGELIB_IMAGE_FILE_WRITE_H

#include <cstddef>
#include <string>
#include <vector>

namespace imagelib_detail {

class FileWriter {
public:
    FileWriter() = default;
    ~FileWriter();                          // an uncommitted file is discarded
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    // Opens the target name for writing, durable as CImage::SetDurableSaves
    // says or as bDurable says. False (errno in Error()) when it cannot be
    // opened or its temporary file cannot be made.
    bool Open(const char* name);
    bool Open(const char* name, bool bDurable);

    // Advice: the file is to hold about n bytes. A regular file being
    // replaced gets that space allocated at once where the system can (so a
    // full disk fails the first write), which spares the file system work on
    // every write; Commit cuts what was not written.
    void Reserve(unsigned long long n);

    // Appends n bytes (buffered). False once any write has failed.
    bool Write(const void* p, size_t n);

    // Writes what is buffered, closes and, for a regular file, renames the
    // temporary file over the target (durable: with the flushes to disk). False on any failure, in
    // which case the target is untouched and the temporary file removed.
    bool Commit();

    // Drops everything written so far (a regular target is left untouched).
    void Discard();

    int Error() const { return m_error; }
    bool Atomic() const { return !m_tempPath.empty(); }   // open on a temporary file

private:
    bool Fail(int error);
    bool Flush();
    bool WriteOut(const unsigned char* p, size_t n);

    int m_fd = -1;
    int m_error = 0;
    bool m_bDurable = false;
    std::string m_targetPath;     // the file that the temporary file replaces
    std::string m_tempPath;       // empty when writing directly
    std::vector<unsigned char> m_buffer;
    unsigned long long m_written = 0;             // bytes written to m_fd
    unsigned long long m_writebackStarted = 0;    // of those, bytes whose writeback was started
    unsigned long long m_reserved = 0;            // bytes allocated by Reserve
};

// Opens name, writes n bytes and commits; false (errno set) on any failure.
bool WriteWholeFile(const char* name, const void* p, size_t n);

// What CImage::SetDurableSaves set (false until then).
bool DurableSaves();

}  // namespace imagelib_detail

#endif  // IMAGELIB_IMAGE_FILE_WRITE_H
