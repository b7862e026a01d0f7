// Private interface of the file writer that every save goes through.
//
// A regular file (existing or new) is replaced atomically: the bytes go to a
// temporary file in the same folder, which takes the target's name only
// when every write succeeded, so a failed save leaves the previous file as it
// was and no temporary file behind. Where the file system makes unnamed
// files (O_TMPFILE), the temporary file has no name until Commit links it
// (through /proc/self/fd, or AT_EMPTY_PATH) to the target's name, or to a
// temporary name renamed over an existing target: a process killed before
// leaves nothing. Elsewhere it is a named file ".<name>.<random>", which
// SIGINT, SIGTERM and SIGHUP remove (io/ImageFileCleanup.h).
// A durable writer (CImage::SetDurableSaves)
// also waits for the disk: the file is flushed before it takes the name and
// its folder after, so the new content survives a power cut once Commit
// returns. The target keeps its permission bits, its extended attributes
// (ACLs among them) where the process may set them, and its owner where the
// process may set it; a symbolic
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

#include "io/ImageFileCleanup.h"

#include <atomic>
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

    // Whether WriteAt can place bytes: the file is a regular one (a
    // replaced or new file, or a descriptor link to a regular file).
    bool CanWriteAt() const { return m_fd >= 0 && m_bSeekable; }

    // Writes n bytes at offset from the start of the file, after what is
    // buffered: over bytes written before, or past the end (a gap reads as
    // zeros). Appends go on where they were. Where CanWriteAt is false: false
    // with ESPIPE, and nothing else changes (Error() stays as it was, later
    // writes go on). False once any write has failed.
    bool WriteAt(unsigned long long offset, const void* p, size_t n);

    // Writes what is buffered, closes and, for a regular file, gives the
    // temporary file the target's name (durable: with the flushes to disk).
    // False on any failure, in which case the target is untouched and the
    // temporary file removed.
    bool Commit();

    // Drops everything written so far (a regular target is left untouched).
    void Discard();

    int Error() const { return m_error; }
    bool Atomic() const { return m_bAtomic; }             // open on a temporary file
    bool Unnamed() const { return m_bAtomic && m_tempPath.empty(); }   // one without a name

private:
    bool Fail(int error);
    bool Flush();
    bool WriteOut(const unsigned char* p, size_t n);
    bool OpenTemporaryFile(bool bExists);
    bool LinkUnnamed();

    int m_fd = -1;
    int m_error = 0;
    bool m_bDurable = false;
    bool m_bAtomic = false;       // the target is replaced at Commit
    bool m_bSeekable = false;     // m_fd is a regular file
    bool m_bReplacing = false;    // the target existed at Open
    std::string m_targetPath;     // the file that the temporary file replaces
    std::string m_tempPath;       // the named temporary file; empty when unnamed or direct
    TemporaryName m_heldName;     // m_tempPath while it exists, for the signal handlers
    std::vector<unsigned char> m_buffer;
    unsigned long long m_written = 0;             // bytes written to m_fd by appends
    unsigned long long m_end = 0;                 // end of the furthest positioned write
    unsigned long long m_writebackStarted = 0;    // of those, bytes whose writeback was started
    unsigned long long m_reserved = 0;            // bytes allocated by Reserve
};

#ifdef IMAGELIB_TESTING
// The test build's switch: off, no temporary file is unnamed (as on a file
// system without O_TMPFILE). On by default; absent from the library
// programs link.
extern std::atomic<bool> g_bUnnamedTemporaries;
#endif

// Opens name, writes n bytes and commits; false (errno set) on any failure.
bool WriteWholeFile(const char* name, const void* p, size_t n);

// What CImage::SetDurableSaves set (false until then).
bool DurableSaves();

}  // namespace imagelib_detail

#endif  // IMAGELIB_IMAGE_FILE_WRITE_H
