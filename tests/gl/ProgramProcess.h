// A program started as a child process under the test's X server, and the
// shell and X helpers (xdotool, xwininfo) the tests drive it with.
#ifndef TESTS_GL_PROGRAMPROCESS_H
#define TESTS_GL_PROGRAMPROCESS_H

#include "WindowSearch.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

// The standard output of a shell command.
inline std::string Shell(const std::string& command)
{
    std::string out;
    if (std::FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

// The whole file's bytes, "" if it cannot be read.
inline std::string ReadFile(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One started program; killed if still running when destroyed.
class Program {
public:
    using Env = std::vector<std::pair<std::string, std::string>>;

    // Started here, with env added to the environment.
    explicit Program(const char* szBinary, const Env& env = {}) { Start(szBinary, env, "", ""); }

    // Started in dir, with its stderr in errFile.
    Program(const char* szBinary, const std::string& dir, const std::string& errFile)
        : m_err(errFile)
    {
        Start(szBinary, {}, dir, errFile);
    }

    ~Program()
    {
        if (m_pid > 0 && Running()) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }

    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool Running()
    {
        if (m_bReaped)
            return false;
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_bReaped = true;
            m_status = status;
        }
        return !m_bReaped;
    }

    // The exit status once the program has ended, or -1 if it has not ended
    // within the time given.
    int ExitStatus(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000))
    {
        using namespace std::chrono_literals;
        for (auto t = 0ms; t < timeout && Running(); t += 20ms)
            std::this_thread::sleep_for(20ms);
        return m_bReaped && WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
    }

    // "running", "exited with N" or "killed by signal N", for messages.
    std::string State()
    {
        if (Running())
            return "running";
        if (WIFEXITED(m_status))
            return "exited with " + std::to_string(WEXITSTATUS(m_status));
        return "killed by signal " + std::to_string(WTERMSIG(m_status));
    }

    // What the program wrote to stderr so far (started with an errFile).
    std::string Stderr() const { return ReadFile(m_err); }

private:
    void Start(const char* szBinary, const Env& env, const std::string& dir,
               const std::string& errFile)
    {
        m_pid = fork();
        if (m_pid == 0) {
            for (const auto& e : env)
                setenv(e.first.c_str(), e.second.c_str(), 1);
            if (!dir.empty() && chdir(dir.c_str()) != 0)
                _exit(126);
            if (!errFile.empty()) {
                int fd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                dup2(fd, 2);
            }
            execl(szBinary, szBinary, static_cast<char*>(nullptr));
            _exit(127);
        }
    }

    pid_t m_pid = -1;
    bool m_bReaped = false;
    int m_status = 0;
    std::string m_err;
};

// The id of a window titled exactly szTitle, or "" if none shows while the
// program runs, within about 60 seconds. Started after WaitForNoWindow, the
// window found is the program's.
inline std::string FindWindow(Program& program, const char* szTitle)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (program.Running()) {
        const std::vector<unsigned long> ids = FindWindowsNamed(szTitle);
        if (!ids.empty())
            return std::to_string(ids.front());
        if (std::chrono::steady_clock::now() > end)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
}

// Waits until no window is titled szTitle, for up to 60 seconds: an ended
// program's window lingers until the X server has cleaned up after it.
inline bool WaitForNoWindow(const char* szTitle)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!FindWindowsNamed(szTitle).empty()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Sends one key (an xdotool key name) to the window.
inline void SendKey(const std::string& window, const char* szKey)
{
    Shell("xdotool key --window " + window + " " + szKey + " >/dev/null 2>&1");
}

// Polls cond every 20 ms until it holds or the timeout passes; a slow start
// (software GL, sanitizers, a loaded machine) must not fail a test.
template <class Cond>
bool WaitFor(Cond cond, std::chrono::milliseconds timeout = std::chrono::milliseconds(20000))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The window's pixels as r, g, b bytes, rows from the top; empty on failure.
inline std::string GrabWindowRgb(const std::string& window)
{
    return Shell("import -window " + window + " -depth 8 rgb:- 2>/dev/null");
}

#endif
