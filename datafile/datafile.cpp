// Data file look-up: the working directory, then the installed data folder
// relative to the executable (IMAGELIB_DATA_FROM_BINDIR, set by the build).
#include "datafile.h"

#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

std::string FindInstalledDataDir()
{
    namespace fs = std::filesystem;
    const fs::path data(IMAGELIB_DATA_FROM_BINDIR);
    if (data.is_absolute())
        return data.string();
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec || self.empty())
        return std::string();
    return (self.parent_path() / data).lexically_normal().string();
}

}  // namespace

// The program's path does not change while it runs: read it once.
std::string InstalledDataDir()
{
    static const std::string dir = FindInstalledDataDir();
    return dir;
}

std::vector<std::string> DataFileCandidates(const char* szName)
{
    std::vector<std::string> candidates{szName};
    if (std::strchr(szName, '/') == nullptr) {
        const std::string dir = InstalledDataDir();
        if (!dir.empty())
            candidates.push_back(dir + "/" + szName);
    }
    return candidates;
}

std::string DataFilePlaces()
{
    const std::string dir = InstalledDataDir();
    return dir.empty() ? "the working directory" : "the working directory or " + dir;
}
