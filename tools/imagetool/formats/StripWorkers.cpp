/*
 * Shares numbered jobs between a fixed set of threads and the caller. Run publishes the job under
 * m_mutex, raises m_generation and wakes the threads waiting in Loop; then all of them, the caller
 * too, draw indexes from m_next in Work until n is reached. Run returns only when m_busy is back
 * to 0, so the job need only live as long as the call. The run's state is shared, so runs must not
 * overlap.
 */
#include "StripWorkers.h"

#include <algorithm>

StripWorkers::StripWorkers(unsigned count) {
    for (unsigned w = 1; w < count; ++w) m_threads.emplace_back(&StripWorkers::Loop, this, w);
}

StripWorkers::~StripWorkers() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
    }
    m_start.notify_all();
    for (std::thread& t : m_threads) t.join();
}

size_t StripWorkers::Run(size_t n, const Job& job) {
    m_next.store(0, std::memory_order_relaxed);
    m_firstThrown.store(n, std::memory_order_relaxed);
    if (!m_threads.empty() && n > 1) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_job = &job;
            m_n = n;
            m_busy = static_cast<unsigned>(m_threads.size());
            // Each thread compares this with the last value it saw, so a spurious wakeup starts
            // nothing and no thread joins the same run twice.
            ++m_generation;
        }
        m_start.notify_all();
        Work(0);
        std::unique_lock<std::mutex> lock(m_mutex);
        m_done.wait(lock, [this] { return m_busy == 0; });
        m_job = nullptr;
    } else {
        m_job = &job;
        m_n = n;
        Work(0);
        m_job = nullptr;
    }
    return m_firstThrown.load(std::memory_order_relaxed);
}

void StripWorkers::Work(unsigned worker) {
    for (size_t i; (i = m_next.fetch_add(1, std::memory_order_relaxed)) < m_n;) {
        try {
            (*m_job)(i, worker);
        } catch (...) {
            size_t first = m_firstThrown.load(std::memory_order_relaxed);
            // Keeps the lowest index: after 7, a throw at 3 replaces it and one at 5 does not. A
            // failed exchange reloads first.
            while (i < first && !m_firstThrown.compare_exchange_weak(first, i, std::memory_order_relaxed)) {
            }
        }
    }
}

void StripWorkers::Loop(unsigned worker) {
    unsigned long seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_start.wait(lock, [&] { return m_bStop || m_generation != seen; });
            if (m_bStop) return;
            seen = m_generation;
        }
        Work(worker);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (--m_busy == 0) m_done.notify_one();
    }
}
