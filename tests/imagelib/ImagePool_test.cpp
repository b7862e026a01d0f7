// The worker pool: ranges cover every item once, run on several threads at
// once, report the first failure on the calling thread, and survive fork()
// and exit().
#include "platform/ImagePool.h"

#include "ScratchFile.h"
#include "ThreadCount.h"

#include <Image.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using imagelib_detail::ParallelFor;

namespace {

// One call to check. The table mixes counts below, at and above twice minPerTask, because that is
// where splitting becomes possible, and includes count 0, which may produce no range at all.
struct CoverCase {
    size_t count;
    size_t minPerTask;
    // 0 asks for as many threads as the hardware offers, within the pool's limit.
    unsigned threads;
};

TEST(ParallelFor, EveryItemRunsOnceInContiguousRanges) {
    const CoverCase cases[] = {
        {1, 1, 4},   {2, 1, 4},    {3, 1, 2},     {7, 1, 3},   {7, 3, 8},  {1021, 1, 7},
        {1021, 100, 4}, {1021, 600, 4}, {100000, 1, 0}, {5, 1, 1}, {0, 1, 4},
    };
    for (const CoverCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "count " << c.count << " min " << c.minPerTask
                                        << " threads " << c.threads);
        ScopedThreadCount threads(c.threads);
        // One slot more than count, so there is an element even for count 0. The loop below sets
        // each slot, since default-initialised atomics hold no defined value before C++20.
        std::unique_ptr<std::atomic<int>[]> hits(new std::atomic<int>[c.count + 1]);
        for (size_t i = 0; i <= c.count; ++i) hits[i] = 0;
        std::mutex mutex;
        std::vector<std::pair<size_t, size_t>> ranges;
        ParallelFor(c.count, c.minPerTask, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) ++hits[i];
            // Guards only the vector; the hits are atomic and need no lock. After ParallelFor has
            // returned, both are read without it.
            std::lock_guard<std::mutex> lock(mutex);
            ranges.emplace_back(begin, end);
        });
        for (size_t i = 0; i < c.count; ++i) ASSERT_EQ(hits[i], 1) << "item " << i;
        for (const auto& r : ranges) {
            // Rejects empty ranges too, so with count 0 the body must not be called, not even with
            // (0, 0).
            EXPECT_LT(r.first, r.second);
            // Short ranges only when the count leaves no choice.
            if (c.count >= 2 * c.minPerTask) {
                // Example: 7 items with a minimum of 3 can split at most into 3 + 4, because three
                // ranges would need 9 items.
                EXPECT_GE(r.second - r.first, c.minPerTask);
            }
        }
        // 1021 items with a minimum of 600 fall short of 1200, so two full ranges are impossible
        // and one range has to take them all.
        if (c.count < 2 * c.minPerTask || c.threads == 1) {
            EXPECT_LE(ranges.size(), 1u);
        }
    }
}

// Each range waits until another range has started too: only two threads at
// once get through. The generous limit only keeps a broken pool from hanging.
bool TwoRangesMeet(unsigned threads) {
    ScopedThreadCount count(threads);
    std::mutex mutex;
    std::condition_variable cv;
    int inside = 0;
    bool met = true;
    ParallelFor(64, 1, [&](size_t, size_t) {
        std::unique_lock<std::mutex> lock(mutex);
        // The counter never goes down, so ranges that start after the meeting pass straight
        // through. The wait releases the mutex, which is what lets a second range get here while
        // the first is blocked.
        ++inside;
        cv.notify_all();
        if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return inside >= 2; })) met = false;
    });
    return met;
}

TEST(ParallelFor, RangesRunAtTheSameTimeOnSeveralThreads) {
    EXPECT_TRUE(TwoRangesMeet(2));
    EXPECT_TRUE(TwoRangesMeet(8));
}

// True when ParallelFor(count, minPerTask) on `threads` threads runs every
// range on the calling thread.
bool StaysOnTheCaller(unsigned threads, size_t count, size_t minPerTask) {
    ScopedThreadCount scoped(threads);
    const std::thread::id caller = std::this_thread::get_id();
    // Atomic because ranges that did move would write it from several threads.
    std::atomic<bool> elsewhere{false};
    ParallelFor(count, minPerTask, [&](size_t, size_t) {
        if (std::this_thread::get_id() != caller) elsewhere = true;
    });
    return !elsewhere;
}

// How many distinct threads run the ranges of 20 jobs whose ranges each
// take a while, so that every thread in the pool has the chance to join.
size_t ThreadsUsed() {
    std::mutex mutex;
    std::set<std::thread::id> ids;
    for (int round = 0; round < 20; ++round) {
        ParallelFor(10000, 1, [&](size_t, size_t) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            // Taken after the sleep, so that the sleeping ranges overlap instead of queueing for
            // the mutex.
            std::lock_guard<std::mutex> lock(mutex);
            ids.insert(std::this_thread::get_id());
        });
    }
    return ids.size();
}

TEST(ParallelFor, OneThreadRunsEverythingOnTheCaller) {
    EXPECT_TRUE(StaysOnTheCaller(1, 100000, 1));
}

TEST(ParallelFor, SmallCountsStayOnTheCaller) {
    // 1999 is one item short of two ranges of 1000, so even eight threads leave a single range.
    EXPECT_TRUE(StaysOnTheCaller(8, 1999, 1000));
}

TEST(ParallelFor, CallFromInsideABodyRunsOnThatThread) {
    ScopedThreadCount threads(4);
    std::atomic<bool> moved{false};
    ParallelFor(64, 1, [&](size_t, size_t) {
        // Taken per outer range, since that range may itself be on a worker. The inner call has
        // enough items to split, so only being nested keeps it on this thread.
        const std::thread::id outer = std::this_thread::get_id();
        ParallelFor(1000, 1, [&](size_t, size_t) {
            if (std::this_thread::get_id() != outer) moved = true;
        });
    });
    EXPECT_FALSE(moved);
}

// Items listed in failing throw their own text; each range stops at its
// first failure. The caller must see the first failing item's text.
std::string FirstFailure(unsigned threads, size_t count, std::set<size_t> failing) {
    ScopedThreadCount count_(threads);
    // The thrown pointers point into these strings. They are built before the call and left
    // unchanged, so a pointer is still valid when the catch block copies it into the returned
    // string.
    std::vector<std::string> texts;
    for (size_t i : failing) texts.push_back("item " + std::to_string(i));
    try {
        ParallelFor(count, 1, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) {
                auto it = failing.find(i);
                // The set iterates in ascending order, as texts was filled, so the distance from
                // begin() is the index of the item's text: with {500, 900, 1020}, item 900 gives 1
                // and "item 900".
                if (it != failing.end())
                    throw texts[static_cast<size_t>(std::distance(failing.begin(), it))].c_str();
            }
        });
    } catch (const char* message) {
        return message;
    }
    return "no exception";
}

TEST(ParallelFor, FirstFailingItemDecidesTheException) {
    for (unsigned threads : {1u, 2u, 3u, 8u}) {
        SCOPED_TRACE(threads);
        EXPECT_EQ(FirstFailure(threads, 1021, {0}), "item 0");
        // Items 900 and 1020 can throw earlier in time on other threads; the order of the items
        // must decide, not the clock.
        EXPECT_EQ(FirstFailure(threads, 1021, {500, 900, 1020}), "item 500");
        EXPECT_EQ(FirstFailure(threads, 1021, {1020}), "item 1020");
        // With few items and several threads the failures sit in neighbouring ranges, so more than
        // one range can throw.
        EXPECT_EQ(FirstFailure(threads, 7, {3, 4, 5, 6}), "item 3");
        EXPECT_EQ(FirstFailure(threads, 1021, {}), "no exception");
    }
}

TEST(ParallelFor, PoolKeepsWorkingAfterAFailure) {
    ScopedThreadCount threads(4);
    // Each range throws here, so no range of this job completes normally.
    EXPECT_THROW(ParallelFor(100, 1, [](size_t, size_t) { throw "x"; }), const char*);
    std::atomic<size_t> sum{0};
    ParallelFor(100, 1, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) sum += i;
    });
    // 0 + 1 + ... + 99 = 4950; a lost or repeated item would change the sum.
    EXPECT_EQ(sum, 4950u);
}

TEST(ParallelFor, CallersOnSeveralThreadsShareThePool) {
    ScopedThreadCount threads(4);
    std::vector<std::thread> callers;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 6; ++t) {
        callers.emplace_back([&] {
            for (int round = 0; round < 50; ++round) {
                // Each call has its own sum, so items mixed up between the jobs of different
                // callers show as a wrong total.
                std::atomic<size_t> sum{0};
                ParallelFor(1000, 1, [&](size_t begin, size_t end) {
                    for (size_t i = begin; i < end; ++i) sum += i;
                });
                if (sum != 499500u) ++wrong;
            }
        });
    }
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(wrong, 0);
}

TEST(ThreadCount, SetAndGet) {
    // hardware_concurrency() may return 0 when the number is unknown, hence the lower bound of 1.
    const unsigned hardware =
        std::min(std::max(1u, std::thread::hardware_concurrency()), imagelib_detail::kMaxPoolThreads);
    ScopedThreadCount restore(1);
    const struct { unsigned set, get; } cases[] = {{1, 1}, {3, 3}, {0, hardware}, {2, 2}};
    for (const auto& c : cases) {
        CImage::SetThreadCount(c.set);
        EXPECT_EQ(CImage::GetThreadCount(), c.get) << "set " << c.set;
    }
    CImage::SetThreadCount(1u << 30);
    // A huge request is cut to a limit, which must not lie below the hardware count nor let the
    // request through unchanged.
    EXPECT_GE(CImage::GetThreadCount(), hardware);
    EXPECT_LT(CImage::GetThreadCount(), 1u << 30);
}

TEST(ThreadCount, SettingTheCountFromInsideABodyTakesEffectAfterTheCall) {
    // Workers and the calling thread change the count while the job runs;
    // the job ends (a watchdog reports a hang) and the next one uses it.
    ScopedThreadCount restore(8);
    ParallelFor(10000, 1, [](size_t, size_t) {});   // start eight
    std::atomic<int> fromWorkers{0};
    std::atomic<size_t> sum{0};
    std::mutex mutex;
    std::condition_variable ended;
    bool bEnded = false;
    // The job gets a thread of its own so that the test's thread stays free to time it.
    std::thread run([&] {
        const std::thread::id runner = std::this_thread::get_id();
        try {
            ParallelFor(1000, 1, [&](size_t begin, size_t end) {
                // Slows the ranges down so that workers get some of them; the check that
                // fromWorkers is above 0 depends on it.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                CImage::SetThreadCount(begin % 2 == 0 ? 2 : 3);
                if (std::this_thread::get_id() != runner) ++fromWorkers;
                for (size_t i = begin; i < end; ++i) sum += i;
            });
            // Fixes the final count. Inside the job, 2 and 3 are set in no certain order, so the
            // last one to win could be either.
            CImage::SetThreadCount(2);
        } catch (...) {
            // An exception leaving a thread function would end the process; a zero sum makes the
            // check below fail instead.
            sum = 0;
        }
        std::lock_guard<std::mutex> lock(mutex);
        bEnded = true;
        ended.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!ended.wait_for(lock, std::chrono::seconds(60), [&] { return bEnded; })) {
            std::fprintf(stderr, "ParallelFor did not return: deadlock\n");
            // Leaving the test normally would destroy a thread that is still joinable, which calls
            // std::terminate, and joining it would hang. _Exit ends the process without running
            // destructors or exit handlers.
            std::_Exit(1);
        }
    }
    run.join();
    EXPECT_GT(fromWorkers.load(), 0);
    EXPECT_EQ(sum.load(), 499500u);
    EXPECT_EQ(CImage::GetThreadCount(), 2u);
    EXPECT_LE(ThreadsUsed(), 2u);
}

TEST(ThreadCount, LoweringTheCountKeepsTheRangesOnFewerThreads) {
    ScopedThreadCount restore(8);
    ParallelFor(10000, 1, [](size_t, size_t) {});   // start eight
    CImage::SetThreadCount(2);
    // The ids are gathered over 20 jobs, so the same two threads at most must serve them all, not
    // just two at a time.
    EXPECT_LE(ThreadsUsed(), 2u);
}

// ---------------------------------------------------------------------------
// Child processes
// ---------------------------------------------------------------------------

struct ProbeResult {
    // The wait status from pclose, to be taken apart with WIFEXITED and WEXITSTATUS; -1 when the
    // pipe could not be opened.
    int status;
    std::string out;
};

// A null env removes the variable, while "" sets it to an empty value. The value stands in single
// quotes, which keeps the space of " 2" but means it must not contain a quote itself. The mode is
// not quoted, so it can carry arguments and redirections such as 2>&1.
ProbeResult RunProbe(const std::string& mode, const char* env) {
    std::string command;
    if (env == nullptr)
        command = "env -u IMAGELIB_THREADS ";
    else
        command = std::string("env IMAGELIB_THREADS='") + env + "' ";
    command += std::string(POOL_PROBE) + " " + mode;
    FILE* pipe = popen(command.c_str(), "r");
    ProbeResult result{-1, ""};
    if (pipe == nullptr) return result;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) result.out += buffer;
    // Waits for the command to end; the output has been read up to its end by then.
    result.status = pclose(pipe);
    return result;
}

TEST(ThreadCountEnvironment, GivesTheStartingCount) {
    const std::string hardware = std::to_string(std::max(1u, std::thread::hardware_concurrency())) + "\n";
    // An invalid value warns once on stderr (joined to the output here), even
    // when two threads ask for the count first.
    auto ignored = [&](const char* env) {
        return std::string("imagelib: IMAGELIB_THREADS=") + env +
               " is not a thread count (digits; 0: every hardware thread); ignored\n" + hardware;
    };
    const struct { const char* env; std::string out; } cases[] = {
        {nullptr, hardware}, {"", hardware},        {"0", hardware},       {"1", "1\n"},
        {"5", "5\n"},        {"12", "12\n"},        {"abc", ignored("abc")}, {"-3", ignored("-3")},
        {"4x", ignored("4x")}, {" 2", ignored(" 2")},
    };
    for (const auto& c : cases) {
        const ProbeResult r = RunProbe("count 2>&1", c.env);
        EXPECT_EQ(r.status, 0) << (c.env ? c.env : "(unset)");
        // The whole output is compared, so a warning printed twice fails as well.
        EXPECT_EQ(r.out, c.out) << (c.env ? c.env : "(unset)");
    }
}

TEST(PoolProcess, ProcessWithARunningPoolEndsCleanly) {
    // A hang becomes SIGALRM; a leak report (sanitizer builds) a non-zero status.
    for (const char* mode : {"exit", "return"}) {
        const ProbeResult r = RunProbe(mode, "4");
        ASSERT_TRUE(WIFEXITED(r.status)) << mode << " status " << r.status;
        // The command runs through a shell, which can report a child killed by a signal as an exit
        // status above 128; this check catches that form.
        EXPECT_EQ(WEXITSTATUS(r.status), 0) << mode;
    }
}

TEST(PoolProcess, SmallImagesOfTheProgramsStartNoThread) {
    // 0 allows each hardware thread, so on a machine with several the absence of threads comes
    // from the small size, not from a count of one.
    const ProbeResult r = RunProbe("small " + ScratchFile("texture.bmp"), "0");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "none\n");
}

TEST(PoolProcess, ChildOfForkRunsParallelWork) {
    ScopedThreadCount threads(4);
    std::atomic<size_t> sum{0};
    // Starts the pool before the fork. The child gets a copy of the memory but only the forking
    // thread, so the parent's workers do not exist there.
    ParallelFor(4000, 1, [&](size_t b, size_t e) { for (size_t i = b; i < e; ++i) sum += i; });
    ASSERT_EQ(sum, 7998000u);

    const pid_t pid = fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
        alarm(30);     // a deadlock becomes SIGALRM
        std::atomic<size_t> childSum{0};
        for (int round = 0; round < 10; ++round)
            ParallelFor(4000, 1, [&](size_t b, size_t e) { for (size_t i = b; i < e; ++i) childSum += i; });
        // The result travels in the exit status, because a failed expectation in the child would
        // not reach the parent's test run. Ten rounds of 7998000 make 79980000. _exit keeps the
        // child from running the exit handlers inherited from the parent.
        _exit(childSum == 79980000u ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // The parent's pool is untouched.
    sum = 0;
    ParallelFor(4000, 1, [&](size_t b, size_t e) { for (size_t i = b; i < e; ++i) sum += i; });
    EXPECT_EQ(sum, 7998000u);
}

}  // namespace
