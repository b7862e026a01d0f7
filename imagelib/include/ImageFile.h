// ImageFile.h - writing a file the way the library's saves do.
//
// CFileWriter replaces a regular file atomically: the bytes go to a
// temporary file in its folder, which takes the name at Commit only when
// every write succeeded, so a failed or discarded write leaves the previous
// file as it was and nothing behind. The file keeps its mode and its
// extended attributes (ACLs among them) where the process may set them; a
// symbolic link keeps pointing where it did. Pipes, terminals and devices
// are written directly. Durable writes (CImage::SetDurableSaves, or Open's
// bDurable) also flush the file and its folder to disk before Commit
// returns. Every failure gives false with the errno reason in Error() and in
// errno; a reader that has left a pipe gives EPIPE without SIGPIPE.
//
// Temporary files and signals: on Linux file systems that make unnamed
// files (O_TMPFILE: ext4, XFS, Btrfs, tmpfs, ...) the temporary file has no
// name before Commit, so nothing is left even when the process is killed.
// Elsewhere it is a named file ".<name>.<random>", and the first such file
// installs process-wide handlers of SIGINT, SIGTERM and SIGHUP (none for a
// signal the process ignores, none at all while every temporary file is
// unnamed). A handler removes the live temporary files, then calls the
// handler that was installed before it or, where there was none, ends the
// process by the signal's default action. A handler the program installs
// later replaces it and leaves the temporary files behind; one that it had
// installed before and that returns lets the process go on, and the saves
// in progress fail (ENOENT at Commit).
#ifndef IMAGELIB_IMAGE_FILE_H
#define IMAGELIB_IMAGE_FILE_H

#include "ImageExport.h"

#include <cstddef>
#include <memory>

namespace imagelib_detail {
class FileWriter;
}

class IMAGELIB_API CFileWriter {
public:
    CFileWriter();
    ~CFileWriter();                                 // an uncommitted file is discarded
    CFileWriter(const CFileWriter&) = delete;
    CFileWriter& operator=(const CFileWriter&) = delete;

    bool Open(const char* name);                    // durable as CImage::SetDurableSaves says
    bool Open(const char* name, bool bDurable);
    void Reserve(unsigned long long nBytes);        // advice: about this many bytes follow
    bool Write(const void* p, size_t n);            // buffered; false once any write failed
    bool CanWriteAt() const;                        // the file is a regular one: WriteAt works
    // n bytes at offset (after what is buffered; appends go on where they
    // were). Not a regular file: false with ESPIPE, nothing else changes.
    bool WriteAt(unsigned long long offset, const void* p, size_t n);
    bool Commit();                                  // all written: the file takes the name
    void Discard();                                 // drops the writes; the old file stays
    int Error() const;                              // errno of the first failure, 0 if none

private:
    std::unique_ptr<imagelib_detail::FileWriter> m_writer;
};

#endif  // IMAGELIB_IMAGE_FILE_H
