#include "WindowServer.h"

#include <QTextCodec>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xcomposite.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

const QString kCGWindowNumber = QStringLiteral("kCGWindowNumber");
const QString kCGWindowOwnerPID = QStringLiteral("kCGWindowOwnerPID");
const QString kCGWindowOwnerName = QStringLiteral("kCGWindowOwnerName");
const QString kCGWindowName = QStringLiteral("kCGWindowName");
const QString kCGWindowBounds = QStringLiteral("kCGWindowBounds");

namespace {

std::mutex &displayMutex()
{
    static std::mutex m;
    return m;
}

// Windows vanish between listing and asking; such errors are expected. The
// last one is kept for the calls that must know (under displayMutex).
int g_lastXError = 0;
int ignoreXError(Display *, XErrorEvent *e)
{
    g_lastXError = e->error_code;
    return 0;
}

// Opened on first use, kept for the process; used only under displayMutex.
Display *display()
{
    static Display *dpy = [] {
        XSetErrorHandler(ignoreXError);
        return XOpenDisplay(nullptr);
    }();
    return dpy;
}

struct Locked {
    std::lock_guard<std::mutex> lock{displayMutex()};
    Display *dpy = display();
};

std::vector<unsigned long> cardinals(Display *dpy, Window w, const char *name, Atom type)
{
    std::vector<unsigned long> out;
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    const Atom prop = XInternAtom(dpy, name, False);
    if (XGetWindowProperty(dpy, w, prop, 0, 1 << 20, False, type, &actual, &format, &count, &after, &data) ==
            Success &&
        data && format == 32)
        out.assign(reinterpret_cast<unsigned long *>(data), reinterpret_cast<unsigned long *>(data) + count);
    if (data)
        XFree(data);
    return out;
}

QByteArray bytesProperty(Display *dpy, Window w, Atom prop, Atom type)
{
    QByteArray out;
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(dpy, w, prop, 0, 4096, False, type, &actual, &format, &count, &after, &data) ==
            Success &&
        data && format == 8)
        out = QByteArray(reinterpret_cast<const char *>(data), int(count));
    if (data)
        XFree(data);
    return out;
}

int64_t pidOf(Display *dpy, Window w)
{
    const std::vector<unsigned long> v = cardinals(dpy, w, "_NET_WM_PID", XA_CARDINAL);
    return v.empty() || v[0] == 0 || v[0] >= static_cast<unsigned long>(kWindowOwnerBase) ? 0 : int64_t(v[0]);
}

bool isWindowOwner(int64_t id)
{
    return id >= kWindowOwnerBase;
}

// Whether a window manager runs: it names a window of its own on the root.
bool managerRuns(Display *dpy)
{
    const std::vector<unsigned long> check =
        cardinals(dpy, DefaultRootWindow(dpy), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    XWindowAttributes a;
    return !check.empty() && check[0] && XGetWindowAttributes(dpy, Window(check[0]), &a);
}

// A window the manager took in (it carries WM_STATE), or, with no manager,
// an ordinary top-level (not override-redirect) that names its program.
bool isApplicationWindow(Display *dpy, Window w, bool topLevel)
{
    if (!cardinals(dpy, w, "WM_STATE", XInternAtom(dpy, "WM_STATE", False)).empty())
        return true;
    if (!topLevel || managerRuns(dpy))
        return false;
    XWindowAttributes a;
    return XGetWindowAttributes(dpy, w, &a) && !a.override_redirect
           && !bytesProperty(dpy, w, XA_WM_CLASS, XA_STRING).isEmpty();
}

// The application a window belongs to: its process, or for a window that
// names none, the window itself.
int64_t ownerOf(Display *dpy, Window client)
{
    const int64_t pid = pidOf(dpy, client);
    return pid > 0 ? pid : kWindowOwnerBase + int64_t(client);
}

// The application window of a top-level: itself, or under a manager's frame
// the child that names its process; failing both, a window without a
// process id that is an application's all the same.
Window clientOf(Display *dpy, Window top)
{
    if (pidOf(dpy, top) > 0)
        return top;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    Window found = 0;
    if (XQueryTree(dpy, top, &root, &parent, &children, &n)) {
        for (unsigned int i = 0; i < n && !found; ++i)
            if (pidOf(dpy, children[i]) > 0)
                found = children[i];
        for (unsigned int i = 0; i < n && !found; ++i)
            if (isApplicationWindow(dpy, children[i], false))
                found = children[i];
    }
    if (children)
        XFree(children);
    if (!found && isApplicationWindow(dpy, top, true))
        found = top;
    return found;
}

QString processName(int64_t pid)
{
    if (pid <= 0 || isWindowOwner(pid))
        return QString();
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return QString::fromStdString(name);
}

// The class part of WM_CLASS names the application; the process name stands in.
// Sets ok false for a name that is not valid UTF-8.
QString ownerName(Display *dpy, Window w, int64_t pid, bool *ok)
{
    *ok = true;
    QByteArray cls = bytesProperty(dpy, w, XA_WM_CLASS, XA_STRING);
    QByteArray name;
    const int zero = cls.indexOf('\0');
    if (zero >= 0 && zero + 1 < cls.size())
        name = cls.mid(zero + 1).split('\0').value(0);
    if (name.isEmpty())
        return processName(pid);
    QTextCodec::ConverterState state;
    const QString text = QTextCodec::codecForName("UTF-8")->toUnicode(name.constData(), name.size(), &state);
    if (state.invalidChars > 0)
        *ok = false;
    return text;
}

QString windowName(Display *dpy, Window w)
{
    const QByteArray net =
        bytesProperty(dpy, w, XInternAtom(dpy, "_NET_WM_NAME", False), XInternAtom(dpy, "UTF8_STRING", False));
    if (!net.isEmpty())
        return QString::fromUtf8(net);
    return QString::fromLatin1(bytesProperty(dpy, w, XA_WM_NAME, XA_STRING));
}

bool isDesktopType(Display *dpy, Window w)
{
    const Atom desktop = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    for (unsigned long t : cardinals(dpy, w, "_NET_WM_WINDOW_TYPE", XA_ATOM))
        if (t == desktop)
            return true;
    return false;
}

bool geometry(Display *dpy, Window w, WindowBounds *b, bool *viewable)
{
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, w, &a))
        return false;
    int x = 0, y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &x, &y, &child))
        return false;
    *b = WindowBounds{x, y, a.width, a.height};
    *viewable = a.map_state == IsViewable;
    return true;
}

QList<QVariantMap> listLocked(Display *dpy, int options)
{
    QList<QVariantMap> out;
    if (!dpy)
        return out;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n))
        return out;
    // The tree lists bottom to top; the list goes front to back.
    for (unsigned int i = n; i-- > 0;) {
        const Window top = children[i];
        const Window client = clientOf(dpy, top);
        if (!client)
            continue;
        if ((options & kCGWindowListExcludeDesktopElements) && isDesktopType(dpy, client))
            continue;
        WindowBounds b;
        bool viewable = false, frameViewable = false;
        WindowBounds frame;
        if (!geometry(dpy, client, &b, &viewable) || !geometry(dpy, top, &frame, &frameViewable))
            continue;
        if ((options & kCGWindowListOptionOnScreenOnly) && !(viewable && frameViewable))
            continue;
        const int64_t pid = ownerOf(dpy, client);
        bool ok = true;
        QString owner = ownerName(dpy, client, pid, &ok);
        // A window that names neither its class nor its process.
        if (ok && owner.isEmpty())
            owner = windowName(dpy, client);
        QVariantMap d;
        d[kCGWindowNumber] = quint64(client);
        d[kCGWindowOwnerPID] = qint64(pid);
        if (ok)
            d[kCGWindowOwnerName] = owner;
        d[kCGWindowName] = windowName(dpy, client);
        d[kCGWindowBounds] = QVariantMap{{"X", b.X}, {"Y", b.Y}, {"Width", b.Width}, {"Height", b.Height}};
        out.append(d);
    }
    if (children)
        XFree(children);
    return out;
}

QImage toImage(XImage *xi)
{
    QImage img(xi->width, xi->height, QImage::Format_RGB32);
    const bool direct = xi->bits_per_pixel == 32 && xi->red_mask == 0xff0000 && xi->green_mask == 0xff00 &&
                        xi->blue_mask == 0xff && xi->byte_order == LSBFirst;
    for (int y = 0; y < xi->height; ++y) {
        auto *dst = reinterpret_cast<uint32_t *>(img.scanLine(y));
        if (direct) {
            const auto *src = reinterpret_cast<const uint32_t *>(xi->data + size_t(y) * xi->bytes_per_line);
            for (int x = 0; x < xi->width; ++x)
                dst[x] = 0xff000000u | (src[x] & 0xffffffu);
            continue;
        }
        for (int x = 0; x < xi->width; ++x) {
            const unsigned long p = XGetPixel(xi, x, y);
            auto scale = [p](unsigned long mask) {
                if (!mask)
                    return 0u;
                int shift = 0;
                while (!((mask >> shift) & 1))
                    ++shift;
                const unsigned long max = mask >> shift;
                return unsigned(((p & mask) >> shift) * 255 / max);
            };
            dst[x] = 0xff000000u | scale(xi->red_mask) << 16 | scale(xi->green_mask) << 8 | scale(xi->blue_mask);
        }
    }
    return img;
}

// `visual` names the colour masks where the drawable has none (a pixmap).
QImage imageOf(Display *dpy, Drawable d, int x, int y, int width, int height, const Visual *visual = nullptr)
{
    XImage *xi = XGetImage(dpy, d, x, y, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (!xi)
        return {};
    if (visual && !xi->red_mask && !xi->green_mask && !xi->blue_mask) {
        xi->red_mask = visual->red_mask;
        xi->green_mask = visual->green_mask;
        xi->blue_mask = visual->blue_mask;
    }
    QImage img = toImage(xi);
    XDestroyImage(xi);
    return img;
}

bool hasComposite(Display *dpy)
{
    static const bool has = [dpy] {
        int event = 0, error = 0, major = 0, minor = 2;
        // Naming a window's pixmap came with version 0.2.
        const bool ok = XCompositeQueryExtension(dpy, &event, &error) && XCompositeQueryVersion(dpy, &major, &minor) &&
                        (major > 0 || minor >= 2);
        if (!ok)
            std::fprintf(stderr, "WARNING: no Composite extension: a shared window is read as the screen shows it\n");
        return ok;
    }();
    return has;
}

// Windows this connection redirected for capture, under displayMutex. An
// entry lives as long as its window: each is watched for its destruction,
// and a destroyed window's entry goes before any window is looked up, so a
// new window that gets the same id is set up anew. Stop() ends the rest.
std::set<Window> g_redirected;

// Drops the entries of destroyed windows. The round trip first, so that
// every destruction the server made so far has arrived.
void forgetDestroyedLocked(Display *dpy)
{
    XSync(dpy, False);
    XEvent e;
    // Only StructureNotify is selected, and only on redirected windows; the
    // other events of that mask are read and dropped here too.
    while (XPending(dpy) > 0) {
        XNextEvent(dpy, &e);
        if (e.type == DestroyNotify)
            g_redirected.erase(e.xdestroywindow.window);
    }
}

// Asks a window and all below it to draw themselves again.
void exposeTree(Display *dpy, Window w, int depth = 0)
{
    XClearArea(dpy, w, 0, 0, 0, 0, True);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (depth < 8 && XQueryTree(dpy, w, &root, &parent, &children, &n))
        for (unsigned int i = 0; i < n; ++i)
            exposeTree(dpy, children[i], depth + 1);
    if (children)
        XFree(children);
}

// The window's own drawing, whatever lies over it on the screen: the window
// is redirected to storage of its own (shown as before), which is read.
QImage ownPixelsLocked(Display *dpy, Window w, const XWindowAttributes &a)
{
    forgetDestroyedLocked(dpy);
    if (!g_redirected.count(w)) {
        g_lastXError = 0;
        // Watched before it is redirected, so that no destruction goes unseen.
        XSelectInput(dpy, w, StructureNotifyMask);
        XCompositeRedirectWindow(dpy, w, CompositeRedirectAutomatic);
        XSync(dpy, False);
        if (g_lastXError) {
            XSelectInput(dpy, w, NoEventMask);
            return {};
        }
        g_redirected.insert(w);
        // The new storage starts as a copy of the screen, other windows'
        // pixels included: blank it and let the window draw itself anew.
        const Pixmap fresh = XCompositeNameWindowPixmap(dpy, w);
        GC gc = XCreateGC(dpy, fresh, 0, nullptr);
        XSetForeground(dpy, gc, BlackPixel(dpy, DefaultScreen(dpy)));
        XFillRectangle(dpy, fresh, gc, 0, 0, unsigned(a.width + 2 * a.border_width),
                       unsigned(a.height + 2 * a.border_width));
        XFreeGC(dpy, gc);
        XFreePixmap(dpy, fresh);
        exposeTree(dpy, w);
        XSync(dpy, False);
    }
    g_lastXError = 0;
    const Pixmap pixmap = XCompositeNameWindowPixmap(dpy, w);
    XSync(dpy, False);
    if (g_lastXError)
        return {};
    // The storage holds the border too.
    QImage img = imageOf(dpy, pixmap, a.border_width, a.border_width, a.width, a.height, a.visual);
    XFreePixmap(dpy, pixmap);
    return img;
}

QImage grabLocked(Display *dpy, Window w)
{
    if (!dpy)
        return {};
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, w, &a) || a.map_state != IsViewable || a.width <= 0 || a.height <= 0)
        return {};
    // The desktop is what the screen shows.
    if (w != DefaultRootWindow(dpy) && hasComposite(dpy))
        return ownPixelsLocked(dpy, w, a);
    return imageOf(dpy, w, 0, 0, a.width, a.height);
}

std::vector<Window> clientsOfPid(Display *dpy, int64_t pid, bool viewableOnly)
{
    std::vector<Window> out;
    for (const QVariantMap &d : listLocked(dpy, viewableOnly ? kCGWindowListOptionOnScreenOnly : 0))
        if (d.value(kCGWindowOwnerPID).toLongLong() == pid)
            out.push_back(Window(d.value(kCGWindowNumber).toULongLong()));
    return out;
}

// The owner id (as the window list gives it) of a window or its ancestor.
int64_t pidOfWindowOrAncestor(Display *dpy, Window w)
{
    for (int depth = 0; w && w != DefaultRootWindow(dpy) && depth < 16; ++depth) {
        if (const int64_t pid = pidOf(dpy, w))
            return pid;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(dpy, w, &root, &parent, &children, &n))
            return 0;
        if (children)
            XFree(children);
        if (isApplicationWindow(dpy, w, parent == root))
            return ownerOf(dpy, w);
        w = parent;
    }
    return 0;
}

} // namespace

bool windowServerAvailable()
{
    Locked l;
    return l.dpy != nullptr;
}

QList<QVariantMap> CGWindowListCopyWindowInfo(int options)
{
    Locked l;
    return listLocked(l.dpy, options);
}

WindowBounds boundsOfDictionary(const QVariantMap &window)
{
    const QVariantMap b = window.value(kCGWindowBounds).toMap();
    return WindowBounds{b.value("X").toInt(), b.value("Y").toInt(), b.value("Width").toInt(),
                        b.value("Height").toInt()};
}

QImage windowImage(uint64_t window)
{
    Locked l;
    return grabLocked(l.dpy, Window(window));
}

uint64_t desktopWindowId()
{
    Locked l;
    return l.dpy ? uint64_t(kWindowOwnerBase) + uint64_t(DefaultRootWindow(l.dpy)) : 0;
}

QImage desktopImage()
{
    Locked l;
    return l.dpy ? grabLocked(l.dpy, DefaultRootWindow(l.dpy)) : QImage();
}

void releaseWindowCaptures()
{
    Locked l;
    if (!l.dpy)
        return;
    // A window destroyed since answers with an error, which is ignored.
    for (Window w : g_redirected) {
        XCompositeUnredirectWindow(l.dpy, w, CompositeRedirectAutomatic);
        XSelectInput(l.dpy, w, NoEventMask);
    }
    g_redirected.clear();
    // One round trip: no destruction queued before now can later take a new
    // window with the same id off the list.
    forgetDestroyedLocked(l.dpy);
}

QPoint globalPointerPosition()
{
    Locked l;
    if (!l.dpy)
        return {};
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    XQueryPointer(l.dpy, DefaultRootWindow(l.dpy), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return QPoint(rx, ry);
}

NSRunningApplication NSRunningApplication::runningApplicationWithProcessIdentifier(int64_t pid)
{
    NSRunningApplication app;
    if (isWindowOwner(pid)) {
        Locked l;
        XWindowAttributes a;
        if (l.dpy && pid - kWindowOwnerBase <= int64_t(0xffffffffu)
            && XGetWindowAttributes(l.dpy, Window(pid - kWindowOwnerBase), &a))
            app.m_pid = pid;
    } else if (pid > 0 && std::ifstream("/proc/" + std::to_string(pid) + "/comm")) {
        app.m_pid = pid;
    }
    return app;
}

bool NSRunningApplication::unhide() const
{
    Locked l;
    if (!l.dpy || !isValid())
        return false;
    // Minimised windows carry WM_STATE Iconic; mapping them restores them.
    const Atom wmState = XInternAtom(l.dpy, "WM_STATE", False);
    bool any = false;
    for (Window w : clientsOfPid(l.dpy, m_pid, false)) {
        const std::vector<unsigned long> st = cardinals(l.dpy, w, "WM_STATE", wmState);
        if (!st.empty() && st[0] == IconicState) {
            XMapRaised(l.dpy, w);
            any = true;
        }
    }
    XSync(l.dpy, False);
    return any || !clientsOfPid(l.dpy, m_pid, true).empty();
}

bool NSRunningApplication::activateWithOptions(int) const
{
    Locked l;
    if (!l.dpy || !isValid())
        return false;
    const std::vector<Window> windows = clientsOfPid(l.dpy, m_pid, true);
    if (windows.empty())
        return false;
    const Window w = windows.front();
    XRaiseWindow(l.dpy, w);
    XSetInputFocus(l.dpy, w, RevertToParent, CurrentTime);
    // A window manager, when one runs, is asked the standard way as well.
    XEvent e;
    std::memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(l.dpy, "_NET_ACTIVE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2;
    XSendEvent(l.dpy, DefaultRootWindow(l.dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XSync(l.dpy, False);
    return true;
}

bool NSRunningApplication::isActive() const
{
    Locked l;
    if (!l.dpy || !isValid())
        return false;
    Window active = 0;
    const std::vector<unsigned long> net =
        cardinals(l.dpy, DefaultRootWindow(l.dpy), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (!net.empty() && net[0])
        active = Window(net[0]);
    if (!active) {
        int revert = 0;
        XGetInputFocus(l.dpy, &active, &revert);
    }
    if (active == None || active == PointerRoot)
        return false;
    return pidOfWindowOrAncestor(l.dpy, active) == m_pid;
}

QString NSRunningApplication::localizedName() const
{
    {
        Locked l;
        if (l.dpy) {
            for (const QVariantMap &d : listLocked(l.dpy, 0))
                if (d.value(kCGWindowOwnerPID).toLongLong() == m_pid && d.contains(kCGWindowOwnerName))
                    return d.value(kCGWindowOwnerName).toString();
        }
    }
    return isValid() ? processName(m_pid) : QString();
}

QImage NSRunningApplication::icon() const
{
    Locked l;
    if (!l.dpy || !isValid())
        return {};
    for (Window w : clientsOfPid(l.dpy, m_pid, false)) {
        const std::vector<unsigned long> v = cardinals(l.dpy, w, "_NET_WM_ICON", XA_CARDINAL);
        if (v.size() < 2)
            continue;
        const unsigned long width = v[0], height = v[1];
        if (width == 0 || height == 0 || width > 1024 || height > 1024 || v.size() < 2 + width * height)
            continue;
        QImage img(int(width), int(height), QImage::Format_ARGB32);
        for (unsigned long y = 0; y < height; ++y)
            for (unsigned long x = 0; x < width; ++x)
                img.setPixel(int(x), int(y), uint32_t(v[2 + y * width + x]));
        return img;
    }
    return {};
}

bool injectPointerMove(int x, int y)
{
    Locked l;
    if (!l.dpy)
        return false;
    XTestFakeMotionEvent(l.dpy, -1, x, y, CurrentTime);
    XFlush(l.dpy);
    return true;
}

bool injectButton(int button, bool press)
{
    Locked l;
    if (!l.dpy)
        return false;
    XTestFakeButtonEvent(l.dpy, unsigned(button), press, CurrentTime);
    XFlush(l.dpy);
    return true;
}

namespace {

// Key codes lent to symbols without a key, each given back (to no symbol, as
// it was) once unused for kKeepLentKeyMs: a client reads the mapping when it
// handles the key, which may be a while after the key went out. Under
// displayMutex; g_anyLent lets the periodic check skip the lock.
constexpr int kKeepLentKeyMs = 1000;
struct LentKey {
    KeyCode code;
    std::chrono::steady_clock::time_point used;
};
std::vector<LentKey> g_lent;
std::atomic<bool> g_anyLent{false};

void giveBackLocked(Display *dpy, bool all)
{
    const auto now = std::chrono::steady_clock::now();
    bool changed = false;
    for (auto it = g_lent.begin(); it != g_lent.end();) {
        if (!all && now - it->used < std::chrono::milliseconds(kKeepLentKeyMs)) {
            ++it;
            continue;
        }
        int per = 0;
        if (KeySym *row = XGetKeyboardMapping(dpy, it->code, 1, &per)) {
            XFree(row);
            std::vector<KeySym> none(size_t(std::max(per, 1)), NoSymbol);
            XChangeKeyboardMapping(dpy, it->code, int(none.size()), none.data(), 1);
            changed = true;
        }
        it = g_lent.erase(it);
    }
    g_anyLent = !g_lent.empty();
    if (changed)
        XSync(dpy, False);
}

void markUsedLocked(KeyCode code)
{
    for (LentKey &k : g_lent)
        if (k.code == code)
            k.used = std::chrono::steady_clock::now();
}

// Presses or releases the key of keysym, with Shift when the symbol sits on
// the shifted level. A keysym without a key borrows the last empty keycode.
bool keysymLocked(Display *dpy, KeySym sym, bool press, bool allowRemap)
{
    KeyCode code = XKeysymToKeycode(dpy, sym);
    bool shifted = false;
    if (code) {
        shifted = XkbKeycodeToKeysym(dpy, code, 0, 0) != sym && XkbKeycodeToKeysym(dpy, code, 0, 1) == sym;
        markUsedLocked(code);
    } else {
        if (!allowRemap)
            return false;
        giveBackLocked(dpy, false);
        int minCode = 0, maxCode = 0, per = 0;
        XDisplayKeycodes(dpy, &minCode, &maxCode);
        KeySym *map = XGetKeyboardMapping(dpy, KeyCode(minCode), maxCode - minCode + 1, &per);
        if (!map)
            return false;
        for (int c = maxCode; c >= minCode && !code; --c) {
            bool empty = true;
            for (int i = 0; i < per; ++i)
                empty = empty && map[(c - minCode) * per + i] == NoSymbol;
            if (empty)
                code = KeyCode(c);
        }
        XFree(map);
        if (!code)
            return false;
        KeySym syms[2] = {sym, sym};
        XChangeKeyboardMapping(dpy, code, 2, syms, 1);
        XSync(dpy, False);
        g_lent.push_back({code, std::chrono::steady_clock::now()});
        g_anyLent = true;
    }
    const KeyCode shift = XKeysymToKeycode(dpy, XK_Shift_L);
    if (shifted && press && shift)
        XTestFakeKeyEvent(dpy, shift, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, press, CurrentTime);
    if (shifted && !press && shift)
        XTestFakeKeyEvent(dpy, shift, False, CurrentTime);
    XFlush(dpy);
    return true;
}

} // namespace

void restoreKeyboardMapping(bool all)
{
    if (!g_anyLent)
        return;
    Locked l;
    if (l.dpy)
        giveBackLocked(l.dpy, all);
}

bool injectKeysym(unsigned long keysym, bool press)
{
    Locked l;
    return l.dpy && keysymLocked(l.dpy, KeySym(keysym), press, false);
}

bool injectText(char16_t unit)
{
    Locked l;
    if (!l.dpy || unit == 0)
        return false;
    KeySym sym = unit < 0x100 ? KeySym(unit) : KeySym(0x1000000 | unit);
    // Control characters travel as their keys.
    if (unit < 0x20 || unit == 0x7f) {
        switch (unit) {
        case 8: sym = XK_BackSpace; break;
        case 9: sym = XK_Tab; break;
        case 10:
        case 13: sym = XK_Return; break;
        case 27: sym = XK_Escape; break;
        case 0x7f: sym = XK_Delete; break;
        default: return false;
        }
    }
    return keysymLocked(l.dpy, sym, true, true) && keysymLocked(l.dpy, sym, false, true);
}
