// Private interface of the removal of named temporary files on a signal
// (ImageFileCleanup.cpp).
//
// A save that cannot make an unnamed temporary file writes a named one. Its
// name is held in a process-wide table from before the file exists until it
// is renamed or removed. At the first name held, handlers of SIGINT, SIGTERM
// and SIGHUP are installed (not for a signal the process ignores): each
// unlinks every name the table holds for this process, then hands the signal
// on to the handler that was there before, or, where that was the default,
// puts the default back and raises the signal again, so the process ends of
// it as it would have. The table and the handlers use only calls that are
// safe in a signal handler; the table's blocks are kept until exit.
#ifndef IMAGELIB_IMAGE_FILE_CLEANUP_H
#define IMAGELIB_IMAGE_FILE_CLEANUP_H

#include <string>

namespace imagelib_detail {

struct TemporarySlot;

// One name in the table; the name leaves it with Release or the object.
class TemporaryName {
public:
    TemporaryName() = default;
    ~TemporaryName() { Release(); }
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;

    // Holds path (replacing the name held before). False with ENAMETOOLONG
    // when it is longer than a path may be.
    bool Hold(const std::string& path);
    void Release();

private:
    TemporarySlot* m_pSlot = nullptr;
};

}  // namespace imagelib_detail

#endif  // IMAGELIB_IMAGE_FILE_CLEANUP_H
