// Waits until a top-level window of the given X class instance is viewable and at least the given size,
// polling every millisecond, and prints the CLOCK_MONOTONIC time it saw it, in seconds. Started before
// the measured program, so the time from just before its exec to its window mapped can be taken by the
// caller. Exits 1 when nothing appears within the time limit.
//   footprint-mapwait CLASSNAME MIN-WIDTH MIN-HEIGHT TIMEOUT-SECONDS
#include "bench/support/MappedWindow.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

namespace {

double monotonicSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s CLASSNAME MIN-WIDTH MIN-HEIGHT TIMEOUT-SECONDS\n", argv[0]);
        return 2;
    }
    const dorvik::bench::WindowWanted target { argv[1], std::atoi(argv[2]), std::atoi(argv[3]) };
    const double deadline = monotonicSeconds() + std::atof(argv[4]);
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    XSetErrorHandler(dorvik::bench::ignoreXErrors);
    std::printf("ready\n");
    std::fflush(stdout);
    while (monotonicSeconds() < deadline) {
        if (dorvik::bench::findMapped(display, DefaultRootWindow(display), target)) {
            std::printf("%.6f\n", monotonicSeconds());
            XCloseDisplay(display);
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    XCloseDisplay(display);
    return 1;
}
