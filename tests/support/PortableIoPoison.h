// Force-included into a compile of the file code (tests/imagelib/CMakeLists.txt)
// built as for a system without the calls below: the system headers come
// first, then those calls are poisoned, so any use of them that its #if does
// not leave out stops the build.
#ifndef TESTS_PORTABLE_IO_POISON_H
#define TESTS_PORTABLE_IO_POISON_H

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#undef O_TMPFILE
#pragma GCC poison fallocate sync_file_range sigtimedwait linkat O_TMPFILE listxattr getxattr fsetxattr

#endif  // TESTS_PORTABLE_IO_POISON_H
