// The worker pool behind ParallelFor (see ImagePool.h).
//
// A job is a range count split into numbered ranges. Its caller puts it in
// the queue and wakes as many workers as it has ranges to share. Whoever runs
// ranges (the caller or a worker) claims the next number by an atomic
// increment, without a lock, until every number is claimed. One mutex guards
// the queue and the count of workers on each job: the caller takes its job
// out of the queue once every range is claimed, then waits until the workers
// that joined it have left, so a job finishes even when every worker is busy
// elsewhere or gone, and a worker never waits for a lock to take a range.
#include "Image.h"
#include "platform/ImagePool.h"
#include "platform/ImageTuning.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace imagelib_detail {

namespace {

constexpr unsigned kMaxThreads = kMaxPoolThreads;
constexpr size_t kRangesPerThread = 4;  // spare ranges even out uneven threads

unsigned HardwareThreads() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

unsigned Resolve(unsigned n) {
    if (n == 0) n = HardwareThreads();
    return std::min(n, kMaxThreads);
}

// IMAGELIB_THREADS as a count: decimal digits only; anything else warns on
// stderr and reads as unset (every hardware thread).
unsigned ThreadsFromEnvironment() {
    const char* text = std::getenv("IMAGELIB_THREADS");
    if (text == nullptr || *text == '\0') return 0;
    unsigned long long value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            std::fprintf(stderr,
                         "imagelib: IMAGELIB_THREADS=%s is not a thread count (digits; 0: every hardware "
                         "thread); ignored\n",
                         text);
            return 0;
        }
        value = std::min<unsigned long long>(value * 10 + static_cast<unsigned>(*p - '0'), kMaxThreads);
    }
    return static_cast<unsigned>(value);
}

std::atomic<unsigned> g_threadCount{0};   // 0: not read from the environment yet
// Work below which a range is not worth handing to another thread (the
// measurement behind the default is at kMinTaskBytes).
std::atomic<size_t> g_minTaskBytes{kMinTaskBytes};

thread_local bool t_inBody = false;       // this thread runs a range

struct Job {
    RangeFunction fn;
    void* ctx;
    size_t count;
    size_t nRanges;
    std::atomic<size_t> next{0};            // first range not yet claimed
    std::atomic<size_t> failed{SIZE_MAX};   // first range that threw
    // Guarded by Pool::m_mutex:
    bool queued = false;                    // open to workers
    size_t helpers = 0;                     // workers taking its ranges
    std::exception_ptr error;               // the exception of range failed

    size_t Begin(size_t i) const {
        const size_t base = count / nRanges;
        const size_t extra = count % nRanges;
        return i * base + std::min(i, extra);
    }
};

class Pool {
public:
    // Opens job to the workers, takes its ranges too, then waits for the
    // workers that took some.
    void Run(Job& job);
    // Makes the pool hold n workers (joins the extra ones).
    void Resize(size_t n);
    // Stops and joins every worker; later jobs run on their callers.
    void Stop();
    size_t Workers() const { return m_workers.load(std::memory_order_relaxed); }

    Pool* abandonedNext = nullptr;        // chain of pools left behind by fork()

private:
    void WorkerLoop(size_t index);
    // Runs ranges of job, each claimed by an atomic increment, until every
    // range is claimed.
    void Drain(Job& job);
    // Closes job to further workers; m_mutex held.
    void Unqueue(Job& job);

    std::mutex m_mutex;
    std::condition_variable m_work;       // workers: a job arrived, or stop
    std::condition_variable m_done;       // callers: a worker left a job
    std::deque<Job*> m_jobs;              // jobs open to workers
    std::vector<std::thread> m_threads;
    size_t m_wanted = 0;                  // workers with a smaller index keep running
    bool m_stopping = false;
    std::atomic<size_t> m_workers{0};
    std::mutex m_resizeMutex;             // one resize at a time
};

void Pool::Drain(Job& job) {
    for (;;) {
        const size_t i = job.next.fetch_add(1, std::memory_order_relaxed);
        if (i >= job.nRanges) return;
        if (i > job.failed.load(std::memory_order_relaxed)) continue;    // its result would not count
        t_inBody = true;
        try {
            job.fn(job.ctx, job.Begin(i), job.Begin(i + 1));
        } catch (...) {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (i < job.failed.load(std::memory_order_relaxed)) {
                job.failed.store(i, std::memory_order_relaxed);
                job.error = std::current_exception();
            }
        }
        t_inBody = false;
    }
}

void Pool::Unqueue(Job& job) {
    if (!job.queued) return;
    m_jobs.erase(std::find(m_jobs.begin(), m_jobs.end(), &job));
    job.queued = false;
}

void Pool::Run(Job& job) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.push_back(&job);
        job.queued = true;
        // Only as many workers as there are ranges beside the caller's.
        const size_t wake = std::min(job.nRanges - 1, m_threads.size());
        for (size_t k = 0; k < wake; ++k) m_work.notify_one();
    }
    Drain(job);
    std::unique_lock<std::mutex> lock(m_mutex);
    Unqueue(job);
    // Every range is claimed; those of the workers end before they leave.
    m_done.wait(lock, [&] { return job.helpers == 0; });
    const std::exception_ptr error = job.error;
    lock.unlock();
    if (error) std::rethrow_exception(error);
}

void Pool::WorkerLoop(size_t index) {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [&] { return m_stopping || index >= m_wanted || !m_jobs.empty(); });
        if (m_stopping || index >= m_wanted) return;
        Job& job = *m_jobs.front();
        if (job.next.load(std::memory_order_relaxed) >= job.nRanges) {
            Unqueue(job);                 // every range taken already
            continue;
        }
        ++job.helpers;
        lock.unlock();
        Drain(job);
        lock.lock();
        Unqueue(job);
        if (--job.helpers == 0) m_done.notify_all();
    }
}

void Pool::Resize(size_t n) {
    std::lock_guard<std::mutex> resizing(m_resizeMutex);
    std::vector<std::thread> leaving;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping) return;
        m_wanted = n;
        if (m_threads.size() > n) {
            std::move(m_threads.begin() + static_cast<std::ptrdiff_t>(n), m_threads.end(),
                      std::back_inserter(leaving));
            m_threads.resize(n);
            m_work.notify_all();
        }
        while (m_threads.size() < n) {
            try {
                const size_t index = m_threads.size();
                m_threads.emplace_back([this, index] { WorkerLoop(index); });
            } catch (...) {             // no more threads: go on with fewer
                m_wanted = m_threads.size();
                break;
            }
        }
        m_workers.store(m_threads.size(), std::memory_order_relaxed);
    }
    for (std::thread& t : leaving) t.join();
}

void Pool::Stop() {
    std::lock_guard<std::mutex> resizing(m_resizeMutex);
    std::vector<std::thread> leaving;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        leaving.swap(m_threads);
        m_workers.store(0, std::memory_order_relaxed);
        m_work.notify_all();
    }
    for (std::thread& t : leaving) t.join();
}

// The process's pool. Created on first use under g_createMutex; kept (not
// deleted) after the exit handler stopped it, so a late caller never sees a
// freed pool.
std::mutex g_createMutex;
std::atomic<Pool*> g_pool{nullptr};
std::atomic<bool> g_exited{false};
bool g_handlersInstalled = false;         // guarded by g_createMutex; inherited by fork()
Pool* g_abandoned = nullptr;              // pools of a parent process, still reachable

void StopPoolAtExit() {
    Pool* pool = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_createMutex);
        g_exited.store(true);
        pool = g_pool.load();
    }
    if (pool != nullptr) pool->Stop();
}

// fork() runs these around the fork on the forking thread: no pool creation
// is half done in the child, and the child forgets its parent's pool (whose
// threads were not copied; its mutexes may be held by threads that are gone).
void LockBeforeFork() { g_createMutex.lock(); }
void UnlockInParent() { g_createMutex.unlock(); }
void ForgetPoolInChild() {
    Pool* old = g_pool.load();
    if (old != nullptr) {
        old->abandonedNext = g_abandoned;
        g_abandoned = old;
        g_pool.store(nullptr);
    }
    g_createMutex.unlock();
}

Pool* GetPool() {
    Pool* pool = g_pool.load(std::memory_order_acquire);
    if (pool != nullptr) return pool;
    std::lock_guard<std::mutex> lock(g_createMutex);
    if (g_exited.load()) return nullptr;
    pool = g_pool.load();
    if (pool == nullptr) {
        if (!g_handlersInstalled) {
            if (std::atexit(StopPoolAtExit) != 0) return nullptr;  // threads could not be ended
            pthread_atfork(LockBeforeFork, UnlockInParent, ForgetPoolInChild);
            g_handlersInstalled = true;
        }
        pool = new Pool;
        g_pool.store(pool, std::memory_order_release);
    }
    return pool;
}

}  // namespace

unsigned PoolThreadCount() {
    unsigned n = g_threadCount.load(std::memory_order_relaxed);
    if (n == 0) {
        unsigned expected = 0;
        // Read once, so that a bad value warns once however many threads ask.
        static const unsigned s_fromEnvironment = ThreadsFromEnvironment();
        n = Resolve(s_fromEnvironment);
        if (!g_threadCount.compare_exchange_strong(expected, n)) n = expected;
    }
    return n;
}

bool PoolStarted() {
    return g_pool.load() != nullptr;
}

void SetPoolThreadCount(unsigned n) {
    n = Resolve(n);
    g_threadCount.store(n);
    // Idle workers beyond the new count end now rather than linger; not from
    // a body, whose thread may be one of them or whose job they serve.
    if (t_inBody) return;
    Pool* pool = g_pool.load(std::memory_order_acquire);
    if (pool != nullptr && pool->Workers() > n - 1) pool->Resize(n - 1);
}

size_t MinTaskBytes() {
    return g_minTaskBytes.load(std::memory_order_relaxed);
}

void SetMinTaskBytes(size_t bytes) {
    g_minTaskBytes.store(bytes == 0 ? 1 : bytes);
}

size_t ItemsPerTask(size_t bytesPerItem) {
    if (bytesPerItem == 0) bytesPerItem = 1;
    const size_t items = MinTaskBytes() / bytesPerItem;
    return items == 0 ? 1 : items;
}

void ParallelCopy(void* dst, const void* src, size_t n) {
    if (n == 0) return;
    // Parts of whole cache lines, so no two threads store into one line.
    const size_t kLine = 64;
    unsigned char* d = static_cast<unsigned char*>(dst);
    const unsigned char* s = static_cast<const unsigned char*>(src);
    ParallelFor((n + kLine - 1) / kLine, ItemsPerTask(kLine), [&](size_t i0, size_t i1) {
        const size_t begin = i0 * kLine;
        const size_t end = std::min(n, i1 * kLine);
        std::memcpy(d + begin, s + begin, end - begin);
    });
}

size_t PlannedRanges(size_t count, size_t minPerTask) {
    if (minPerTask == 0) minPerTask = 1;
    const unsigned threads = t_inBody || g_exited.load(std::memory_order_relaxed) ? 1 : PoolThreadCount();
    if (threads == 1) return 1;
    const size_t nRanges = std::min(count / minPerTask, static_cast<size_t>(threads) * kRangesPerThread);
    return nRanges < 2 ? 1 : nRanges;
}

void ParallelForRanges(size_t count, size_t minPerTask, RangeFunction fn, void* ctx) {
    if (count == 0) return;
    const unsigned threads = t_inBody || g_exited.load(std::memory_order_relaxed) ? 1 : PoolThreadCount();
    const size_t nRanges = PlannedRanges(count, minPerTask);
    Pool* pool = nRanges > 1 ? GetPool() : nullptr;
    if (pool == nullptr) {
        fn(ctx, 0, count);
        return;
    }
    if (pool->Workers() != threads - 1) pool->Resize(threads - 1);

    Job job;
    job.fn = fn;
    job.ctx = ctx;
    job.count = count;
    job.nRanges = nRanges;
    pool->Run(job);
}

}  // namespace imagelib_detail

void CImage::SetThreadCount(unsigned n) {
    imagelib_detail::SetPoolThreadCount(n);
}

unsigned CImage::GetThreadCount() {
    return imagelib_detail::PoolThreadCount();
}
