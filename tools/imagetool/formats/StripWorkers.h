// Threads for the TIFF codec's strips: a job per strip, run on a few threads
// of the codec's own (the library's worker pool has no public interface)
// and on the calling thread, which waits for all of them.
#ifndef TOOLS_IMAGETOOL_FORMATS_STRIPWORKERS_H
#define TOOLS_IMAGETOOL_FORMATS_STRIPWORKERS_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class StripWorkers {
public:
    // `count` threads in all, the caller's among them: count - 1 start here
    // and end with the object. 0 counts as 1.
    explicit StripWorkers(unsigned count);
    ~StripWorkers();
    StripWorkers(const StripWorkers&) = delete;
    StripWorkers& operator=(const StripWorkers&) = delete;

    unsigned Count() const { return static_cast<unsigned>(m_threads.size()) + 1; }

    // job(i, worker) for every i in [0, n), in no set order, worker being
    // 0 on the calling thread and below Count() on the others; a worker runs
    // one job at a time. Returns when all have ended: the lowest i whose job
    // threw (the exception is dropped there), else n.
    using Job = std::function<void(size_t i, unsigned worker)>;
    size_t Run(size_t n, const Job& job);

private:
    void Loop(unsigned worker);
    void Work(unsigned worker);

    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_start, m_done;
    const Job* m_job = nullptr;         // the run's, set under m_mutex
    size_t m_n = 0;
    unsigned long m_generation = 0;     // runs started
    unsigned m_busy = 0;                // threads of the run not yet done
    bool m_bStop = false;
    std::atomic<size_t> m_next{0};
    std::atomic<size_t> m_firstThrown{0};
};

#endif
