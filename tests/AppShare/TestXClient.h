#pragma once
// A small X client for the tests: top-level windows whose background is a
// known pixel pattern (redrawn by the server itself), claiming a given
// process id and application name, and a real process for each such
// application. The client holds the display's lock while it lives.

#include "tests/support/XDisplayLock.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

// A real process standing for an application whose windows the test draws.
struct FakeApp {
    pid_t pid = 0;
    FakeApp()
    {
        char sleepCmd[] = "sleep", arg[] = "120";
        char *argv[] = {sleepCmd, arg, nullptr};
        posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ);
    }
    ~FakeApp()
    {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

class TestXClient
{
public:
    TestXClient() : m_dpy(std::getenv("DISPLAY") ? XOpenDisplay(nullptr) : nullptr) {}
    ~TestXClient()
    {
        if (!m_dpy)
            return;
        for (Window w : m_windows)
            XDestroyWindow(m_dpy, w);
        for (Pixmap p : m_pixmaps)
            XFreePixmap(m_dpy, p);
        XCloseDisplay(m_dpy);
    }
    bool ok() const { return m_dpy && DefaultDepth(m_dpy, DefaultScreen(m_dpy)) == 24; }
    Display *display() const { return m_dpy; }

    // The display's whole core keyboard mapping, its width last.
    static std::vector<KeySym> keyboardMapping(Display *d)
    {
        int minCode = 0, maxCode = 0, per = 0;
        XDisplayKeycodes(d, &minCode, &maxCode);
        KeySym *map = XGetKeyboardMapping(d, KeyCode(minCode), maxCode - minCode + 1, &per);
        std::vector<KeySym> out(map, map + (maxCode - minCode + 1) * per);
        XFree(map);
        out.push_back(KeySym(per));
        return out;
    }

    // The colour (0xRRGGBB) of pixel (x, y) of a window made with `seed`.
    static uint32_t pattern(uint32_t seed, int x, int y)
    {
        return ((uint32_t(x) * 7 + seed * 40) & 0xff) << 16 | ((uint32_t(y) * 5 + seed) & 0xff) << 8 |
               ((uint32_t(x ^ y) + seed * 90) & 0xff);
    }

    Window create(int x, int y, int w, int h, long pid, const std::string &appName, uint32_t seed,
                  bool map = true)
    {
        const int screen = DefaultScreen(m_dpy);
        Pixmap pix = XCreatePixmap(m_dpy, RootWindow(m_dpy, screen), unsigned(w), unsigned(h), 24);
        XImage *img = XCreateImage(m_dpy, DefaultVisual(m_dpy, screen), 24, ZPixmap, 0, nullptr, unsigned(w),
                                   unsigned(h), 32, 0);
        img->data = static_cast<char *>(std::malloc(size_t(img->bytes_per_line) * h));
        for (int yy = 0; yy < h; ++yy)
            for (int xx = 0; xx < w; ++xx)
                XPutPixel(img, xx, yy, pattern(seed, xx, yy));
        GC gc = XCreateGC(m_dpy, pix, 0, nullptr);
        XPutImage(m_dpy, pix, gc, img, 0, 0, 0, 0, unsigned(w), unsigned(h));
        XFreeGC(m_dpy, gc);
        XDestroyImage(img);
        XSetWindowAttributes a;
        std::memset(&a, 0, sizeof a);
        a.background_pixmap = pix;
        // A pid of 0 makes an ordinary window of a program that names no
        // process (no _NET_WM_PID), as many older X programs are.
        a.override_redirect = pid > 0 ? True : False;
        Window win = XCreateWindow(m_dpy, RootWindow(m_dpy, screen), x, y, unsigned(w), unsigned(h), 0, 24,
                                   InputOutput, DefaultVisual(m_dpy, screen), CWBackPixmap | CWOverrideRedirect,
                                   &a);
        unsigned long p = static_cast<unsigned long>(pid);
        if (pid > 0)
            XChangeProperty(m_dpy, win, XInternAtom(m_dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<unsigned char *>(&p), 1);
        std::string cls = appName + '\0' + appName + '\0';
        XChangeProperty(m_dpy, win, XA_WM_CLASS, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(cls.data()), int(cls.size()));
        XSelectInput(m_dpy, win, KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                                     PointerMotionMask);
        if (map)
            XMapRaised(m_dpy, win);
        XSync(m_dpy, False);
        m_windows.push_back(win);
        m_pixmaps.push_back(pix);
        return win;
    }

    // A new connection in place of this one (its windows go with the old):
    // the server gives a freed connection slot out again, lowest first, and
    // with it the same window ids.
    void reopen()
    {
        for (Pixmap p : m_pixmaps)
            XFreePixmap(m_dpy, p);
        m_pixmaps.clear();
        m_windows.clear();
        XCloseDisplay(m_dpy);
        // The server frees the slot once it has seen the connection close.
        usleep(200000);
        m_dpy = XOpenDisplay(nullptr);
    }

    void destroy(Window w)
    {
        XDestroyWindow(m_dpy, w);
        XSync(m_dpy, False);
        for (auto it = m_windows.begin(); it != m_windows.end(); ++it)
            if (*it == w) {
                m_windows.erase(it);
                break;
            }
    }

private:
    testsupport::XDisplayLock m_lock; // first made, last gone
    Display *m_dpy;
    std::vector<Window> m_windows;
    std::vector<Pixmap> m_pixmaps;
};
