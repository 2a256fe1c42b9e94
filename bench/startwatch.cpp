// Launches a program and reports, counted from just before the fork, when its first top-level
// window is mapped and when drawing into it has settled (the last damage before 300 ms of
// quiet). Needs no cooperation from the program: it watches the X server.
//   smotrim-bench-startwatch PROGRAM [ARGS...]
//   -> map_ms=<ms> first_draw_ms=<ms> drawn_ms=<ms> width=<w> height=<h>
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <set>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Windows come and go under us (Qt's leader window, tooltips): their errors do not matter.
int ignoreErrors(Display*, XErrorEvent*)
{
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "cannot open the display\n");
        return 2;
    }
    int damageEvent = 0, damageError = 0;
    if (!XDamageQueryExtension(display, &damageEvent, &damageError)) {
        std::fprintf(stderr, "no Damage extension\n");
        return 2;
    }
    XSetErrorHandler(ignoreErrors);
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);

    const Clock::time_point t0 = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        execv(argv[1], argv + 1);
        _exit(127);
    }

    std::set<Window> created;
    Window target = 0;
    int width = 0, height = 0;
    double mapMs = -1, firstDrawMs = -1, drawnMs = -1;
    const double timeoutMs = 20000, quietMs = 300;
    for (;;) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            const double at = msSince(t0);
            if (event.type == CreateNotify && event.xcreatewindow.parent == root &&
                !event.xcreatewindow.override_redirect) {
                // Watch drawing from the start, so nothing is missed between map and damage.
                created.insert(event.xcreatewindow.window);
                XDamageCreate(display, event.xcreatewindow.window, XDamageReportRawRectangles);
            } else if (event.type == MapNotify && !target && created.count(event.xmap.window)) {
                XWindowAttributes attributes;
                if (XGetWindowAttributes(display, event.xmap.window, &attributes) &&
                    attributes.width > 1 && attributes.height > 1) {
                    target = event.xmap.window;
                    width = attributes.width;
                    height = attributes.height;
                    mapMs = at;
                }
            } else if (event.type == damageEvent + XDamageNotify) {
                const auto* damage = reinterpret_cast<XDamageNotifyEvent*>(&event);
                if (target && damage->drawable == target) {
                    if (firstDrawMs < 0)
                        firstDrawMs = at;
                    drawnMs = at;
                }
            }
        }
        const double now = msSince(t0);
        if (now > timeoutMs || (drawnMs >= 0 && now - drawnMs > quietMs))
            break;
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        poll(&fd, 1, 10);
    }
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    if (target == 0 || drawnMs < 0) {
        std::fprintf(stderr, "no window drawn within %.0f ms\n", timeoutMs);
        return 1;
    }
    std::printf("map_ms=%.1f first_draw_ms=%.1f drawn_ms=%.1f width=%d height=%d\n", mapMs,
                firstDrawMs, drawnMs, width, height);
    return 0;
}
