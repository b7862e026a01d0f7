// A process in the middle of two saves, for the tests of what a signal leaves
// behind: cleanup_probe FOLDER named|unnamed SIGNAL default|handler|ignore.
// Sets SIGNAL's disposition (handler: one that exits with status 42), opens
// writers on FOLDER/old.bmp (replacing it) and FOLDER/new.bmp, writes part
// of each, then prints "ready <unnamed|named> INT=… TERM=… HUP=…" (each
// signal's disposition now: default, ignore, probe or library) and waits
// for a line on standard input. "commit" commits both (status 0 when both
// succeed, else 3).
#include "io/ImageFileWrite.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <signal.h>
#include <unistd.h>

namespace {

void ExitFromHandler(int) {
    ::_exit(42);
}

const char* Disposition(int sig) {
    struct sigaction act;
    if (::sigaction(sig, nullptr, &act) != 0) return "unknown";
    if ((act.sa_flags & SA_SIGINFO) != 0) return "library";
    if (act.sa_handler == SIG_DFL) return "default";
    if (act.sa_handler == SIG_IGN) return "ignore";
    return act.sa_handler == ExitFromHandler ? "probe" : "library";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: cleanup_probe FOLDER named|unnamed SIGNAL default|handler|ignore\n");
        return 2;
    }
    const std::string dir = argv[1];
    imagelib_detail::g_bUnnamedTemporaries = std::strcmp(argv[2], "unnamed") == 0;
    const int sig = std::atoi(argv[3]);
    const std::string previous = argv[4];
    for (int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, SIG_DFL);
    if (previous == "handler") std::signal(sig, ExitFromHandler);
    if (previous == "ignore") std::signal(sig, SIG_IGN);

    std::vector<unsigned char> bytes(300000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 13);
    imagelib_detail::FileWriter replacing, fresh;
    if (!replacing.Open((dir + "/old.bmp").c_str()) || !fresh.Open((dir + "/new.bmp").c_str()) ||
        !replacing.Write(bytes.data(), bytes.size()) || !fresh.Write(bytes.data(), bytes.size())) {
        std::perror("cleanup_probe");
        return 1;
    }
    std::printf("ready %s INT=%s TERM=%s HUP=%s\n", replacing.Unnamed() && fresh.Unnamed() ? "unnamed" : "named",
                Disposition(SIGINT), Disposition(SIGTERM), Disposition(SIGHUP));
    std::fflush(stdout);
    char line[64];
    if (!std::fgets(line, sizeof line, stdin) || std::strcmp(line, "commit\n") != 0) return 4;
    return replacing.Commit() && fresh.Commit() ? 0 : 3;
}
