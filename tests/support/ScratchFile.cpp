/*
 * Names scratch files after the running gtest case, so calls must come from inside one; slashes of
 * parameterised names become underscores, and asking twice for a name deletes the earlier file.
 */
#include "ScratchFile.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <sys/stat.h>

std::string ScratchFile(const std::string& suffix) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name() + "_" + suffix;
    for (char& c : name) {
        if (c == '/' || c == ' ') c = '_';
    }
    std::remove(name.c_str());          // no file left over from an earlier run
    return name;
}

bool FileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}
