// Starts a program on an X display and times, from the moment it is started, when its first
// top-level window is mapped and when that window's content is first painted; then, after a
// pause, reads the program's resident memory and optionally its CPU use over a further span.
// Prints one line of figures and ends the program with SIGTERM.
//
//     windowwatch [--after-shown COMMAND] [--rss-after MS] [--cpu-span MS] [--timeout MS]
//                 -- PROGRAM [ARG ...]
//
// --after-shown runs a shell command once the window is painted (with $WINDOW holding the
// window's id, say for xdotool) and waits for it; the pause before the memory is read starts
// when it has ended. The display is $DISPLAY. The root window is filled with a colour that no
// program here paints (pure magenta) before the start: a mapped window whose content has not been
// drawn yet shows that colour through, so the first paint is the moment a row across the window's
// middle holds no magenta pixel any more.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr unsigned long kMagenta = 0xff00ff;

double nowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

long statusKb(pid_t pid, const char *field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) == 0)
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    }
    return -1;
}

// User plus system time of the process and its threads, in clock ticks.
long long cpuTicks(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long long utime = 0;
    long long stime = 0;
    // Fields after the name start at 3 (state); utime is field 14, stime 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::atoll(field.c_str());
        else if (i == 15)
            stime = std::atoll(field.c_str());
    }
    return utime + stime;
}

bool waitEvent(Display *display, double deadline)
{
    while (!XPending(display)) {
        const double left = deadline - nowMs();
        if (left <= 0)
            return false;
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        poll(&fd, 1, int(left) + 1);
    }
    return true;
}

// True when the row across the window's middle holds no root colour.
bool painted(Display *display, Window window, int width, int height)
{
    XImage *image =
        XGetImage(display, window, 0, height / 2, unsigned(width), 1, AllPlanes, ZPixmap);
    if (!image)
        return false;
    bool drawn = true;
    for (int x = 0; x < width && drawn; ++x)
        drawn = (XGetPixel(image, x, 0) & 0xffffff) != kMagenta;
    XDestroyImage(image);
    return drawn;
}

void usage()
{
    std::fprintf(stderr, "usage: windowwatch [--after-shown COMMAND] [--rss-after MS] "
                         "[--cpu-span MS] [--timeout MS] -- PROGRAM [ARG ...]\n");
}

} // namespace

int main(int argc, char *argv[])
{
    int rssAfterMs = 5000;
    int cpuSpanMs = 0;
    int timeoutMs = 60000;
    std::string afterShown;
    int first = 1;
    for (; first < argc; ++first) {
        const std::string arg = argv[first];
        if (arg == "--") {
            ++first;
            break;
        }
        if (first + 1 >= argc) {
            usage();
            return 2;
        }
        if (arg == "--after-shown")
            afterShown = argv[++first];
        else if (arg == "--rss-after")
            rssAfterMs = std::atoi(argv[++first]);
        else if (arg == "--cpu-span")
            cpuSpanMs = std::atoi(argv[++first]);
        else if (arg == "--timeout")
            timeoutMs = std::atoi(argv[++first]);
        else {
            usage();
            return 2;
        }
    }
    if (first >= argc) {
        usage();
        return 2;
    }

    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "windowwatch: cannot open the display\n");
        return 1;
    }
    const Window root = DefaultRootWindow(display);
    XSetWindowBackground(display, root, kMagenta);
    XClearWindow(display, root);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, True);

    const double start = nowMs();
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("windowwatch: fork");
        return 1;
    }
    if (pid == 0) {
        close(ConnectionNumber(display));
        execvp(argv[first], argv + first);
        std::perror("windowwatch: exec");
        _exit(127);
    }

    const auto fail = [&](const char *what) {
        std::fprintf(stderr, "windowwatch: %s\n", what);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return 1;
    };

    // The first mapped top-level window of a useful size.
    const double deadline = start + timeoutMs;
    Window window = 0;
    int width = 0;
    int height = 0;
    double mapped = 0;
    while (!window) {
        if (!waitEvent(display, deadline))
            return fail("no window was mapped in time");
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != MapNotify || event.xmap.override_redirect)
            continue;
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, event.xmap.window, &attributes) ||
            attributes.width < 100 || attributes.height < 100)
            continue;
        mapped = nowMs() - start;
        window = event.xmap.window;
        width = attributes.width;
        height = attributes.height;
    }

    double shown = 0;
    while (!shown) {
        if (nowMs() > deadline)
            return fail("the window was not painted in time");
        if (painted(display, window, width, height))
            shown = nowMs() - start;
        else
            usleep(500);
    }

    double settled = nowMs();
    if (!afterShown.empty()) {
        setenv("WINDOW", std::to_string(window).c_str(), 1);
        if (std::system(afterShown.c_str()) != 0)
            return fail("the command after the show failed");
        settled = nowMs();
    }

    const double rssAt = settled + rssAfterMs;
    while (nowMs() < rssAt)
        usleep(20000);
    const long rss = statusKb(pid, "VmRSS");
    const long hwm = statusKb(pid, "VmHWM");

    double cpuPercent = -1;
    if (cpuSpanMs > 0) {
        const long long before = cpuTicks(pid);
        const double from = nowMs();
        usleep(useconds_t(cpuSpanMs) * 1000);
        const long long after = cpuTicks(pid);
        const double span = nowMs() - from;
        cpuPercent = double(after - before) * 1000.0 / double(sysconf(_SC_CLK_TCK)) / span * 100.0;
    }

    std::printf("mapped_ms=%.1f shown_ms=%.1f rss_kb=%ld peak_rss_kb=%ld", mapped, shown, rss, hwm);
    if (cpuSpanMs > 0)
        std::printf(" cpu_percent=%.2f", cpuPercent);
    std::printf("\n");
    std::fflush(stdout);

    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            XCloseDisplay(display);
            return 0;
        }
        usleep(50000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    XCloseDisplay(display);
    return 0;
}
