// Where the programs find their data files ("Texture.bmp", "helicopter.wav"):
// the working directory first, then the installed data folder, found from the
// running program's own path (bin/../share/imagelib-demos in an installed
// tree), so an installed tree works from any folder, and after being moved.
#ifndef DATAFILE_DATAFILE_H
#define DATAFILE_DATAFILE_H

#include <string>
#include <vector>

// The installed data folder for the running program; empty when the
// program's own path cannot be read.
std::string InstalledDataDir();

// The paths to try for a data file, in order: the name as given (relative to
// the working directory), then the installed folder's copy. A name with a
// folder in it is only tried as given.
std::vector<std::string> DataFileCandidates(const char* szName);

// The places DataFileCandidates tries, for messages: "the working directory
// or /usr/share/imagelib-demos" (or "the working directory" alone).
std::string DataFilePlaces();

#endif  // DATAFILE_DATAFILE_H
