/*
 * Shows a step's progress on one terminal line, drawn by a thread that wakes at intervals and
 * rewrites the line only when its text has changed. The label, the shown line and the stop flag
 * are shared under m_mutex, while the counts are relaxed atomics, so reporting a row takes no
 * lock.
 */
#include "Progress.h"

#include <algorithm>

namespace {

constexpr std::chrono::milliseconds kRedraw(100);   // ten lines a second at most

}  // namespace

Progress::Progress(FILE* out, std::chrono::milliseconds delay)
    : m_out(out), m_start(std::chrono::steady_clock::now()), m_delay(delay) {
    if (m_out) m_thread = std::thread(&Progress::Loop, this);
}

Progress::~Progress() { End(); }

void Progress::Begin(const std::string& label, uint64_t total) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_label = label;
    m_done.store(0, std::memory_order_relaxed);
    m_total.store(total, std::memory_order_relaxed);
}

void Progress::Set(uint64_t done) { m_done.store(done, std::memory_order_relaxed); }

void Progress::Say(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Clearing also empties m_shown, so the next redraw puts the line back even if its text is the
    // same.
    ClearLocked();
    FILE* out = m_out ? m_out : stderr;
    std::fputs(text.c_str(), out);
    std::fflush(out);
}

void Progress::End() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stop) return;
        m_stop = true;
        ClearLocked();
    }
    // The mutex is released by now: Loop must take it again to see m_stop, and joining while
    // holding it would deadlock. A second End returns early, so the destructor may follow an
    // explicit call.
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void Progress::ClearLocked() {
    if (m_shown.empty()) return;
    std::fputs("\r\033[K", m_out);   // back to the line's start, erase to its end
    std::fflush(m_out);
    m_shown.clear();
}

void Progress::Loop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_wake.wait_until(lock, m_start + m_delay, [this] { return m_stop; })) return;
    do {
        // In a do-while, continue goes to the condition, so this still waits kRedraw.
        if (m_label.empty()) continue;              // no step begun yet
        const uint64_t total = m_total.load(std::memory_order_relaxed);
        std::string line = "imagetool: " + m_label;
        if (total != 0) {
            // Capped so that the line never passes 100%; 3 rows of 8 show as 37%.
            const uint64_t done = std::min(m_done.load(std::memory_order_relaxed), total);
            line += " " + std::to_string(done * 100 / total) + "%";
        }
        if (line != m_shown) {
            std::fprintf(m_out, "\r%s\033[K", line.c_str());
            std::fflush(m_out);
            m_shown = line;
        }
    } while (!m_wake.wait_for(lock, kRedraw, [this] { return m_stop; }));
}
