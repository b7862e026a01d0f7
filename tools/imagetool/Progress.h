// Progress of long work on stderr, for a person watching it: drawn only on a
// terminal, only once the run has lasted about a second, as one line
// rewritten in place ("imagetool: writing out.png 42%") and cleared at the
// end. A thread of its own draws it; the working thread only stores its
// step and counts, so the work never waits on the terminal.
#ifndef TOOLS_IMAGETOOL_PROGRESS_H
#define TOOLS_IMAGETOOL_PROGRESS_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

class Progress {
public:
    // out: the terminal to draw on; null draws nothing and starts no thread.
    explicit Progress(FILE* out, std::chrono::milliseconds delay = std::chrono::milliseconds(1000));
    ~Progress();                                    // clears the line
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // A new step: its label, and how many rows (or bands) it counts; total 0
    // shows the label alone.
    void Begin(const std::string& label, uint64_t total);
    void Set(uint64_t done);                        // rows done of the step's total
    // Prints text (whole lines) on the terminal (stderr without one) without
    // mixing it into the progress line.
    void Say(const std::string& text);
    void End();                                     // clears the line; no more drawing

private:
    void Loop();
    void ClearLocked();                             // m_mutex held

    FILE* m_out;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::milliseconds m_delay;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::string m_label;                            // guarded by m_mutex
    std::atomic<uint64_t> m_total{0};
    std::atomic<uint64_t> m_done{0};
    std::string m_shown;                            // the line on the terminal; m_mutex
    bool m_stop = false;                            // m_mutex
    std::thread m_thread;
};

#endif
