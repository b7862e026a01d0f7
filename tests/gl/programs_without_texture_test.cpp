// The real game_textured and sphere_demo started in an empty folder, without
// "Texture.bmp": each says so once on stderr and keeps running; sphere_demo,
// which loads the file on every frame, still warns only once. sphere_demo is
// also started beside its data and ended with q.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

std::string Shell(const std::string& command)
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

std::string ReadFile(const std::string& name)
{
    std::ifstream in(name);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A program started in dir with its stderr in errDir/stderr.txt; killed if
// still running.
class Program {
public:
    Program(const char* szBinary, const std::string& dir, const std::string& errDir)
        : m_err(errDir + "/stderr.txt")
    {
        m_pid = fork();
        if (m_pid == 0) {
            if (chdir(dir.c_str()) != 0)
                _exit(126);
            int fd = open(m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 2);
            execl(szBinary, szBinary, static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Program()
    {
        if (m_pid > 0 && Running()) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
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
    // The exit code once ended within the timeout, else -1.
    int ExitCode(std::chrono::milliseconds timeout = 10000ms)
    {
        for (auto t = 0ms; t < timeout && Running(); t += 20ms)
            std::this_thread::sleep_for(20ms);
        return m_bReaped && WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
    }
    std::string Stderr() const { return ReadFile(m_err); }

private:
    pid_t m_pid = -1;
    bool m_bReaped = false;
    int m_status = 0;
    std::string m_err;
};

std::string EmptyDir()
{
    char szDir[] = "/tmp/no_texture_XXXXXX";
    return mkdtemp(szDir) ? szDir : "";
}

int CountLines(const std::string& s)
{
    int n = 0;
    for (char c : s)
        n += c == '\n';
    return n;
}

TEST(ProgramsWithoutTextureTest, BothWarnOnceAboutTheFileAndKeepRunning)
{
    for (const char* szBinary : {GAME_TEXTURED_BIN, SPHERE_DEMO_BIN}) {
        SCOPED_TRACE(szBinary);
        const std::string dir = EmptyDir();
        ASSERT_NE(dir, "");
        Program program(szBinary, dir, dir);
        std::this_thread::sleep_for(2000ms);   // many frames for sphere_demo
        EXPECT_TRUE(program.Running()) << program.Stderr();
        const std::string err = program.Stderr();
        EXPECT_NE(err.find("\"Texture.bmp\""), std::string::npos) << err;
        EXPECT_EQ(CountLines(err), 1) << err;
        std::remove((dir + "/stderr.txt").c_str());
        rmdir(dir.c_str());
    }
}

TEST(SphereDemoBinaryTest, OpensCorvenna640By480AndEndsWithZeroOnQ)
{
    char szCwd[4096];
    ASSERT_NE(getcwd(szCwd, sizeof szCwd), nullptr);   // the data folder
    const std::string errDir = EmptyDir();
    ASSERT_NE(errDir, "");
    Program program(SPHERE_DEMO_BIN, szCwd, errDir);
    std::string window;
    for (int i = 0; i < 300 && window.empty() && program.Running(); ++i) {
        window = Shell("xdotool search --name '^Corvenna$' 2>/dev/null");
        if (window.empty())
            std::this_thread::sleep_for(50ms);
    }
    ASSERT_NE(window, "") << "no window \"Corvenna\"";
    window = window.substr(0, window.find('\n'));
    const std::string info = Shell("xwininfo -id " + window);
    EXPECT_NE(info.find("Width: 640"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 480"), std::string::npos) << info;
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(program.Stderr(), "");   // the texture loads
    Shell("xdotool key --window " + window + " q >/dev/null 2>&1");
    EXPECT_EQ(program.ExitCode(), 0);
    std::remove((errDir + "/stderr.txt").c_str());
    rmdir(errDir.c_str());
}

}  // namespace
