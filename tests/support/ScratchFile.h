// Per-test file names in the working directory: CTest runs test cases in
// parallel, so every case writes files of its own.
#ifndef TESTS_SUPPORT_SCRATCHFILE_H
#define TESTS_SUPPORT_SCRATCHFILE_H

#include <string>

// "<Suite>_<Test>_<suffix>" with characters unsafe in file names replaced;
// a file of that name left by an earlier run is removed.
std::string ScratchFile(const std::string& suffix);

// True when the file exists (a failed save must not create one).
bool FileExists(const std::string& path);

#endif
