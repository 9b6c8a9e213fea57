// Start-up benchmark: time from process start until the main window is mapped, and resident memory
// after start. Run it inside a desktop session (scripts/test-env), for example:
//   scripts/test-env build/bench/startup/bench_startup build/app/dorvik 10
// It reports figures and asserts nothing.
#include "bench/support/MappedWindow.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

// Handed to posix_spawn so each child gets this benchmark's own environment, including the display
// it must map its window on.
extern char** environ;

namespace {

// Finds the first /proc status line that begins with `field` and parses the number after it:
// "VmRSS:   41236 kB" gives 41236, since stol skips the spaces and stops at " kB". Gives -1 when
// no line matches or the file cannot be read.
long residentKb(pid_t pid, const char* field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::strlen(field)));
    }
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PATH-TO-dorvik [RUNS]\n", argv[0]);
        return 2;
    }
    // A non-numeric or zero count becomes 1 run.
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no X display: run inside scripts/test-env\n");
        return 1;
    }
    XSetErrorHandler(dorvik::bench::ignoreXErrors);
    std::vector<double> mapped;
    std::vector<long> rss, peak;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = 0;
        char* args[] = { argv[1], nullptr };
        if (posix_spawn(&pid, argv[1], nullptr, nullptr, args, environ) != 0) {
            std::perror("posix_spawn");
            return 1;
        }
        double ms = -1;
        // Polls every millisecond for up to 20 seconds; if the window never maps, that run's time
        // stays -1.
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
            if (dorvik::bench::findMapped(display, DefaultRootWindow(display), { "dorvik", 360, 480 })) {
                ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The readings come after this pause, so they describe the settled client rather than its
        // first moment.
        std::this_thread::sleep_for(std::chrono::seconds(2)); // settle: restore, first paint, idle
        rss.push_back(residentKb(pid, "VmRSS:"));
        peak.push_back(residentKb(pid, "VmHWM:"));
        kill(pid, SIGTERM);
        // Reaping the child before the next spawn keeps the runs from overlapping.
        waitpid(pid, nullptr, 0);
        mapped.push_back(ms);
        std::printf("run %d: window mapped after %.1f ms, resident %ld kB (peak %ld kB)\n", run + 1, ms, rss.back(),
            peak.back());
    }
    // Each list is sorted on its own, so the two medians may come from different runs. Index
    // size/2 takes the upper middle for even counts: 4 runs give the third smallest.
    std::sort(mapped.begin(), mapped.end());
    std::sort(peak.begin(), peak.end());
    std::printf("median: window mapped after %.1f ms; median peak resident %.1f MB (goals: 300 ms, 45 MB)\n",
        mapped[mapped.size() / 2], static_cast<double>(peak[peak.size() / 2]) / 1024.0);
    XCloseDisplay(display);
    return 0;
}
