/*
 * Keeps the list of things that can be shared and grabs pictures of a shared one. An entry's id is
 * a process id, except for the desktop, which has its own. RefreshWindowList rebuilds the list
 * through the lister, which reports entries with Add; grab then composes the windows of one
 * process, or takes the desktop, into a SharerState. The list, the rectangle and the thread
 * pointers each have their own mutex. Failed grabs are reported as KorvanException.
 */
#include "AppSharing.h"

#include "WindowServer.h"

#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <syslog.h>
#include <unistd.h>

std::mutex AppSharing::s_focusMutex;

namespace {
const char kDesktop[] = "Desktop";

// Shared edges count as inside, so two equal rectangles enclose each other.
bool inside(const WindowBounds &inner, const WindowBounds &outer)
{
    return inner.X >= outer.X && inner.Y >= outer.Y && inner.X + inner.Width <= outer.X + outer.Width &&
           inner.Y + inner.Height <= outer.Y + outer.Height;
}
} // namespace

// I420 takes a byte of luma per pixel and two chroma planes of a quarter each, so 3/2 bytes: 1920
// x 1080 needs 3,110,400. grab enforces the same kMaxPixels.
SharerState::SharerState() : i420(new uint8_t[size_t(AppSharing::kMaxPixels) * 3 / 2]) {}

SharerState::~SharerState() = default;

AppSharing::AppSharing() : m_lister(EnumMacWindows), m_state(std::make_shared<SharerState>()) {}

AppSharing::~AppSharing()
{
    // The threads are moved out under the lock but waited for without it, so one that still needs
    // m_threadMutex can finish.
    std::vector<std::unique_ptr<AppSharingThread>> threads;
    {
        std::lock_guard<std::mutex> lock(m_threadMutex);
        threads.swap(m_leftBehind);
        if (m_thread)
            threads.push_back(std::move(m_thread));
    }
    // All are told to stop before the first wait, so they wind down side by side rather than one
    // after another.
    for (auto &t : threads) {
        t->m_run = false;
        t->state()->stopping = true;
    }
    threads.clear(); // each waits for its thread, which drops its encoder
    dropEncoder(*m_state);
}

// Returns a shared pointer, so a caller's state stays alive even if m_state is replaced meanwhile.
std::shared_ptr<SharerState> AppSharing::currentState() const
{
    std::lock_guard<std::mutex> lock(m_threadMutex);
    return m_state;
}

// Takes no lock itself and neither does Add; RefreshWindowList calls it with m_listMutex held. The
// desktop is added first and so heads the list.
void AppSharing::EnumAppWindows()
{
    Add(kDesktop, desktopWindowId(), false);
    m_lister.load()(this);
}

// Adds the desktop only to an empty list, without running the lister.
void AppSharing::ListDesktop()
{
    std::lock_guard<std::recursive_mutex> lock(m_listMutex);
    if (m_windows.empty())
        Add(kDesktop, desktopWindowId(), false);
}

AppSharing::ApplicationLister AppSharing::setApplicationLister(ApplicationLister lister)
{
    return m_lister.exchange(lister);
}

// One entry per id: a process with three windows is added three times but listed once. A repeat
// may replace the caption, but leaves the shared flag as it was. Id 0 is ignored.
void AppSharing::Add(const std::string &caption, uint64_t id, bool shared)
{
    if (id == 0)
        return;
    for (AppWindow &w : m_windows) {
        if (w.id == id) {
            if (!caption.empty())
                w.caption = caption;
            return;
        }
    }
    m_windows.push_back(AppWindow{caption, id, shared});
}

void AppSharing::RefreshWindowList()
{
    std::lock_guard<std::recursive_mutex> lock(m_listMutex);
    // The rebuild adds entries as unshared, so the shared ids are remembered and marked again. An
    // id no longer listed loses its share.
    std::vector<uint64_t> shared;
    for (const AppWindow &w : m_windows)
        if (w.shared)
            shared.push_back(w.id);
    m_windows.clear();
    EnumAppWindows();
    for (AppWindow &w : m_windows)
        if (std::find(shared.begin(), shared.end(), w.id) != shared.end())
            w.shared = true;
}

QList<uint64_t> AppSharing::GetWindowList()
{
    std::lock_guard<std::recursive_mutex> lock(m_listMutex);
    QList<uint64_t> out;
    for (const AppWindow &w : m_windows)
        out.append(w.id);
    return out;
}

QList<uint64_t> AppSharing::GetSharedWindows()
{
    std::lock_guard<std::recursive_mutex> lock(m_listMutex);
    QList<uint64_t> out;
    for (const AppWindow &w : m_windows)
        if (w.shared)
            out.append(w.id);
    return out;
}

void AppSharing::SetShared(uint64_t id, bool shared, bool lock)
{
    // With lock false the mutex is not taken, so the caller must already hold m_listMutex.
    std::unique_lock<std::recursive_mutex> guard(m_listMutex, std::defer_lock);
    if (lock)
        guard.lock();
    for (AppWindow &w : m_windows)
        if (w.id == id)
            w.shared = shared;
}

int AppSharing::GetIndex(uint64_t id)
{
    std::lock_guard<std::recursive_mutex> lock(m_listMutex);
    for (size_t i = 0; i < m_windows.size(); ++i)
        if (m_windows[i].id == id)
            return int(i);
    return -1;
}

// Returns a copy, since the entry may change once the lock is gone. An unknown id throws here,
// while GetCaption gives an empty string.
AppWindow AppSharing::GetAppWindow(uint64_t id)
{
    std::lock_guard<std::recursive_mutex> lock(m_listMutex);
    for (const AppWindow &w : m_windows)
        if (w.id == id)
            return w;
    throw KorvanException("Window does not exist");
}

std::string AppSharing::GetCaption(uint64_t id)
{
    std::lock_guard<std::recursive_mutex> lock(m_listMutex);
    for (const AppWindow &w : m_windows)
        if (w.id == id)
            return w.caption;
    return std::string();
}

QString AppSharing::GetQCaption(uint64_t id) { return QString::fromStdString(GetCaption(id)); }

// An unknown id has no effect: SetShared matches nothing and MoveWindowToForeground returns early.
void AppSharing::ShareWindow(uint64_t id)
{
    SetShared(id, true, true);
    MoveWindowToForeground(id);
}

bool AppSharing::isShareWindow(uint64_t id)
{
    std::lock_guard<std::recursive_mutex> lock(m_listMutex);
    for (const AppWindow &w : m_windows)
        if (w.id == id)
            return w.shared;
    return false;
}

// Decided by the caption, not the id, so the desktop's entry has to keep the caption kDesktop.
bool AppSharing::isDesktop(uint64_t id)
{
    std::lock_guard<std::recursive_mutex> lock(m_listMutex);
    for (const AppWindow &w : m_windows)
        if (w.id == id)
            return w.caption == kDesktop;
    return false;
}

bool AppSharing::WindowHasFocus(uint64_t id)
{
    // Asked before s_focusMutex is taken, so the list mutex and the focus mutex are not held
    // together here. The desktop always counts as focused.
    const bool desktop = isDesktop(id);
    std::lock_guard<std::mutex> lock(s_focusMutex);
    return desktop || MacWindowHasFocus(int64_t(id));
}

void AppSharing::MoveWindowToForeground(uint64_t id)
{
    if (GetIndex(id) < 0 || isDesktop(id))
        return;
    MoveMacWindowToForeground(int64_t(id));
}

GrabRect AppSharing::grabRect() const
{
    std::lock_guard<std::mutex> lock(m_rectMutex);
    return m_rect;
}

void AppSharing::GrabWindow(uint64_t id)
{
    grab(*currentState(), id);
}

// Works on the state passed in rather than m_state, so a thread of an earlier share keeps writing
// to its own. state.picture is replaced only when everything has succeeded.
void AppSharing::grab(SharerState &state, uint64_t id)
{
    if (!isShareWindow(id))
        throw KorvanException("Window is not shared");
    QImage picture;
    // A stopped share's thread leaves the current share's rectangle alone.
    auto setRect = [this, &state](const GrabRect &r) {
        std::lock_guard<std::mutex> lock(m_rectMutex);
        if (!state.stopping)
            m_rect = r;
    };
    // Stays empty for an application; only a desktop grab records the rectangles of this process's
    // own windows.
    state.ownWindows.clear();
    if (isDesktop(id)) {
        picture = OSXgrabWindow(id);
        state.ownWindows = processWindowRects(int64_t(::getpid()));
        // Right and bottom are inclusive: 1920 x 1080 gives 0, 0, 1919, 1079.
        setRect(GrabRect{0, 0, picture.width() - 1, picture.height() - 1});
    } else {
        GrabRect rect = grabRect();
        picture = GetMacWindowScreenShot(int64_t(id), rect);
        if (picture.width() == 1 && picture.height() == 1) {
            // No visible window: the icon stands in, the rectangle stays.
            GrabRect unused;
            picture = GetMacInvisibleWindowScreenShot(int64_t(id), unused);
        } else {
            setRect(rect);
        }
    }
    if (picture.isNull() || picture.width() == 0 || picture.height() == 0)
        throw KorvanException("Could not grab the Window");
    // Widened before multiplying so the product cannot overflow int. A larger picture would not
    // fit the I420 buffer.
    if (int64_t(picture.width()) * picture.height() > kMaxPixels)
        throw KorvanException("The maximum window size is exceeded");
    // I420 halves the chroma in both directions, so both sides must be even: 101 x 57 is cut to
    // 100 x 56.
    if ((picture.width() | picture.height()) & 1)
        picture = picture.copy(0, 0, picture.width() & ~1, picture.height() & ~1);
    state.picture = picture.convertToFormat(QImage::Format_RGB32);
}

// Compares the whole name, case included.
bool ProgramIsAllowed(const QString &ownerName)
{
    static const QStringList denied = {"SystemUIServer", "Window Server", "Dock", "Brevonix", "loginwindow"};
    return !denied.contains(ownerName);
}

// Passes the owner's name and process id, not the window's title and number, so Add folds the
// windows of a program into one entry.
void EnumMacWindows(AppSharing *sharing)
{
    for (const QVariantMap &d : CGWindowListCopyWindowInfo(kCGWindowListExcludeDesktopElements)) {
        const QString window = d.value(kCGWindowName).toString();
        const quint64 number = d.value(kCGWindowNumber).toULongLong();
        const qint64 pid = d.value(kCGWindowOwnerPID).toLongLong();
        // Tests for a missing key; an owner name that is present but empty is not caught here.
        if (!d.contains(kCGWindowOwnerName)) {
            std::cout << "Error: Program name is NULL: " << std::endl;
            syslog(LOG_WARNING, "%s :: %s :: %llu :: %s :: %lld", "(null)", window.toUtf8().constData(),
                   static_cast<unsigned long long>(number), "(null)", static_cast<long long>(pid));
            continue;
        }
        const QString owner = d.value(kCGWindowOwnerName).toString();
        if (ProgramIsAllowed(owner))
            sharing->Add(owner.toStdString(), uint64_t(pid), false);
    }
}

std::vector<QRect> processWindowRects(int64_t pid)
{
    std::vector<QRect> out;
    for (const QVariantMap &d : CGWindowListCopyWindowInfo(kCGWindowListOptionOnScreenOnly))
        if (d.value(kCGWindowOwnerPID).toLongLong() == pid) {
            const WindowBounds b = boundsOfDictionary(d);
            out.emplace_back(b.X, b.Y, b.Width, b.Height);
        }
    return out;
}

// Keeps the order of the system's window list, on which DrawAllWindows relies for stacking.
std::vector<uint64_t> GetWindows(int64_t pid)
{
    std::vector<uint64_t> out;
    for (const QVariantMap &d : CGWindowListCopyWindowInfo(kCGWindowListExcludeDesktopElements))
        if (d.value(kCGWindowOwnerPID).toLongLong() == pid)
            out.push_back(d.value(kCGWindowNumber).toULongLong());
    return out;
}

// Leaves bounds as they were when the window is not listed.
void GetBounds(uint64_t window, WindowBounds &bounds)
{
    for (const QVariantMap &d : CGWindowListCopyWindowInfo(kCGWindowListExcludeDesktopElements))
        if (d.value(kCGWindowNumber).toULongLong() == window) {
            bounds = boundsOfDictionary(d);
            return;
        }
}

bool WindowIsOnScreen(uint64_t window)
{
    for (const QVariantMap &d :
         CGWindowListCopyWindowInfo(kCGWindowListOptionOnScreenOnly | kCGWindowListExcludeDesktopElements))
        if (d.value(kCGWindowNumber).toULongLong() == window)
            return true;
    return false;
}

// Drops the windows whose top edge is at Y 0 and keeps the others in order: one at Y 25 stays.
std::vector<uint64_t> RemoveIcons(const std::vector<uint64_t> &windows)
{
    std::vector<uint64_t> out;
    for (uint64_t w : windows) {
        WindowBounds b;
        GetBounds(w, b);
        if (b.Y != 0)
            out.push_back(w);
    }
    return out;
}

// Finds an enclosing window, not the front-most: the candidate moves on whenever a later window
// contains it. A 300 x 200 dialog at (100, 100) yields to an 800 x 600 window at (50, 50). An
// empty list gives 0.
uint64_t FindTopWindow(const std::vector<uint64_t> &windows)
{
    if (windows.empty())
        return 0;
    uint64_t candidate = windows.front();
    WindowBounds cb;
    GetBounds(candidate, cb);
    for (size_t i = 1; i < windows.size(); ++i) {
        WindowBounds b;
        GetBounds(windows[i], b);
        if (inside(cb, b)) {
            candidate = windows[i];
            cb = b;
        }
    }
    return candidate;
}

uint64_t DrawAllWindows(QImage &image, const std::vector<uint64_t> &windows)
{
    const uint64_t top = FindTopWindow(std::vector<uint64_t>(windows));
    image = windowImage(top);
    if (image.isNull())
        return top;
    WindowBounds tb;
    GetBounds(top, tb);
    const auto at = std::find(windows.begin(), windows.end(), top);
    // The enclosing window's image is the canvas, so anything drawn is placed relative to its
    // corner: a dialog at (100, 100) over a window at (50, 50) lands at (50, 50).
    QPainter painter(&image);
    // From the one nearest to the enclosing window up to the front-most.
    for (auto it = at; it != windows.begin();) {
        // Stepping back before use skips the enclosing window itself and still reaches the first
        // entry. Windows behind it in the list are not drawn.
        --it;
        WindowBounds b;
        GetBounds(*it, b);
        // A window that reaches past the enclosing one is left out entirely, not clipped.
        if (!inside(b, tb))
            continue;
        const QImage front = windowImage(*it);
        if (!front.isNull())
            painter.drawImage(b.X - tb.X, b.Y - tb.Y, front);
    }
    return top;
}

// Throws with "unshare" when the process has no windows or none remain visible. rect is written
// only at the end, so it keeps its old value then.
QImage GetMacWindowScreenShot(int64_t pid, GrabRect &rect)
{
    std::vector<uint64_t> windows = GetWindows(pid);
    if (windows.empty())
        throw KorvanException("Windowlist is empty", "unshare");
    std::vector<uint64_t> visible;
    for (uint64_t w : RemoveIcons(windows))
        if (WindowIsOnScreen(w))
            visible.push_back(w);
    if (visible.empty())
        throw KorvanException("Windowlist is empty after removing icons/invisble windows", "unshare");
    QImage image;
    const uint64_t top = DrawAllWindows(image, visible);
    WindowBounds b;
    GetBounds(top, b);
    // Inclusive edges again: X 50 with width 800 ends at 849.
    rect = GrabRect{b.X, b.Y, b.X + b.Width - 1, b.Y + b.Height - 1};
    return image;
}

QImage GetMacInvisibleWindowScreenShot(int64_t pid, GrabRect &)
{
    const QImage icon = NSRunningApplication::runningApplicationWithProcessIdentifier(pid).icon();
    if (icon.isNull())
        return {};
    QImage out(icon.size(), QImage::Format_ARGB32);
    // Transparent parts of the icon would otherwise show uninitialised pixels.
    out.fill(Qt::white);
    QPainter painter(&out);
    painter.drawImage(0, 0, icon);
    return out;
}

QImage OSXgrabWindow(uint64_t id, int x, int y, int width, int height)
{
    const QImage whole = id == desktopWindowId() ? desktopImage() : windowImage(id);
    if (whole.isNull())
        return {};
    // A negative size means up to the far edge: x = 100 in a 1920 wide image gives 1820.
    if (width < 0)
        width = whole.width() - x;
    if (height < 0)
        height = whole.height() - y;
    return whole.copy(x, y, width, height);
}

bool MacWindowHasFocus(int64_t pid)
{
    return NSRunningApplication::runningApplicationWithProcessIdentifier(pid).isActive();
}

// Does nothing if the process is no longer a valid application. It is unhidden first, then
// activated.
void MoveMacWindowToForeground(int64_t pid)
{
    const NSRunningApplication app = NSRunningApplication::runningApplicationWithProcessIdentifier(pid);
    if (!app.isValid())
        return;
    app.unhide();
    app.activateWithOptions(1);
}
