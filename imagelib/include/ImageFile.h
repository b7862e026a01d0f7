// ImageFile.h - writing a file the way the library's saves do.
//
// CFileWriter replaces a regular file atomically: the bytes go to a
// temporary file in its folder, renamed over the name by Commit only when
// every write succeeded, so a failed or discarded write leaves the previous
// file as it was and nothing behind. The file keeps its mode; a symbolic
// link keeps pointing where it did. Pipes, terminals and devices are written
// directly. Durable writes (CImage::SetDurableSaves, or Open's bDurable)
// also flush the file and its folder to disk before Commit returns. Every
// failure gives false with the errno reason in Error() and in errno; a
// reader that has left a pipe gives EPIPE without SIGPIPE.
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
    bool Commit();                                  // all written: the file takes the name
    void Discard();                                 // drops the writes; the old file stays
    int Error() const;                              // errno of the first failure, 0 if none

private:
    std::unique_ptr<imagelib_detail::FileWriter> m_writer;
};

#endif  // IMAGELIB_IMAGE_FILE_H
