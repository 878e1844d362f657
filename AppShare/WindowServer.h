#pragma once
// The window-server layer under application sharing, bound to X11: a window
// list of dictionaries, per-window pictures, running applications by process
// id, and input injection. All calls share one display connection under one
// lock, so any thread may call them.

#include <QImage>
#include <QList>
#include <QPoint>
#include <QString>
#include <QVariantMap>

#include <cstdint>

// Keys of a window dictionary.
extern const QString kCGWindowNumber;    // quint64, the native window id
extern const QString kCGWindowOwnerPID;  // qint64
extern const QString kCGWindowOwnerName; // QString; absent when not valid UTF-8
extern const QString kCGWindowName;      // QString
extern const QString kCGWindowBounds;    // QVariantMap with X, Y, Width, Height

// Options of the window list.
constexpr int kCGWindowListOptionOnScreenOnly = 1 << 0;
constexpr int kCGWindowListExcludeDesktopElements = 1 << 4;

struct WindowBounds {
    int X = 0;
    int Y = 0;
    int Width = 0;
    int Height = 0;
};

// Applications whose windows name no process (no _NET_WM_PID) are known by
// the window instead: this base plus the window id, above every process id
// (process ids fit in 31 bits). The desktop's id is formed the same way
// from the root window.
constexpr int64_t kWindowOwnerBase = int64_t(1) << 32;

// False when no display can be opened.
bool windowServerAvailable();

// Top-level application windows, front to back. The owner id of a window
// that names no process is kWindowOwnerBase plus its id.
QList<QVariantMap> CGWindowListCopyWindowInfo(int options);
WindowBounds boundsOfDictionary(const QVariantMap &window);

// The window's own picture (32-bit, its bounds without frame); null when
// the window is gone or not viewable.
QImage windowImage(uint64_t window);
// Native id of the desktop (the root window) and its whole picture.
uint64_t desktopWindowId();
QImage desktopImage();
// Ends the redirection that reading shared windows' own pixels needed.
void releaseWindowCaptures();

// Global pointer position.
QPoint globalPointerPosition();

// An application found by its process id (or the owner id of a window
// that names no process).
class NSRunningApplication
{
public:
    static NSRunningApplication runningApplicationWithProcessIdentifier(int64_t pid);
    bool isValid() const { return m_pid > 0; }
    // Maps the application's unmapped windows; false when none could be.
    bool unhide() const;
    // Raises its front window and gives it the input focus.
    bool activateWithOptions(int options) const;
    bool isActive() const;
    QString localizedName() const;
    // The window icon the application announces; null when it has none.
    QImage icon() const;

private:
    int64_t m_pid = 0;
};

// Input injection into the server (XTest).
bool injectPointerMove(int x, int y);
bool injectButton(int button, bool press); // 1 left, 2 middle, 3 right, 4-7 wheel
bool injectKeysym(unsigned long keysym, bool press);
// Types one UTF-16 unit as text. A symbol no key has borrows an empty key
// code for a while (see restoreKeyboardMapping).
bool injectText(char16_t unit);
// Gives the borrowed key codes back to no symbol: those unused for about a
// second, or with `all` every one.
void restoreKeyboardMapping(bool all);
