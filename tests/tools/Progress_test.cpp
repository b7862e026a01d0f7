// imagetool's progress line, drawn into a file in place of a terminal.
#include "Progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

using std::chrono::milliseconds;

// A stream that was written to must be flushed or repositioned before it is read, hence the two
// calls before the loop. The position is left at the end of the file.
std::string Contents(FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string text;
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    return text;
}

TEST(Progress, DrawsThePercentageInPlaceAndClearsIt) {
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    {
        // The inner block destroys progress before the file is read. End is not called here, so
        // the last "\r\033[K" expected below comes from the destructor.
        Progress progress(f, milliseconds(0));
        progress.Begin("writing out.png", 200);
        progress.Set(50);
        // Gives the drawing time to happen: without the pause, 300 could replace 50 before 50 of
        // 200 was drawn as 25%.
        std::this_thread::sleep_for(milliseconds(300));
        progress.Set(300);                           // past the total: 100%
        std::this_thread::sleep_for(milliseconds(300));
        progress.Begin("reading in.png", 0);         // no counter: the label alone
        std::this_thread::sleep_for(milliseconds(300));
    }
    EXPECT_EQ(Contents(f),
              "\rimagetool: writing out.png 25%\033[K"
              "\rimagetool: writing out.png 100%\033[K"
              "\rimagetool: reading in.png\033[K"
              "\r\033[K");
    std::fclose(f);
}

TEST(Progress, ShortWorkDrawsNothing) {
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    {
        // The delay of a minute is far longer than the 200 ms of work, so nothing may be drawn,
        // nor cleared by End.
        Progress progress(f, milliseconds(60000));
        progress.Begin("writing out.png", 10);
        progress.Set(5);
        std::this_thread::sleep_for(milliseconds(200));
        progress.End();
        progress.End();                              // a second End is a no-op
    }
    EXPECT_EQ(Contents(f), "");
    std::fclose(f);
    Progress none(nullptr, milliseconds(0));         // no terminal: no thread, nothing to draw on
    none.Begin("writing", 4);
    none.Set(2);
}

TEST(Progress, SayClearsTheLineFirst) {
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    {
        Progress progress(f, milliseconds(0));
        progress.Begin("reading in.png", 0);
        std::this_thread::sleep_for(milliseconds(250));
        progress.Say("imagetool: a warning\n");
        progress.End();
    }
    const std::string text = Contents(f);
    // With position 0, rfind tests for a prefix. What End writes after the message is left open.
    EXPECT_EQ(text.rfind("\rimagetool: reading in.png\033[K\r\033[Kimagetool: a warning\n", 0), 0u) << text;
    std::fclose(f);
}

}  // namespace
