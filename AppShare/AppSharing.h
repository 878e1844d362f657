#pragma once
// Application sharing: the list of what can be shared (the "Desktop" entry
// first, then one entry per application; the position is the window number
// on the wire), the capture of a shared application's picture, and the
// focus and foreground operations the remote control needs.

#include "AppShare/KorvanException.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct AppWindow {
    std::string caption; // the application's name, or "Desktop"
    uint64_t id = 0;     // process id; the desktop's native window id for "Desktop"
    bool shared = false;
};

// Grab rectangle, inclusive, in global screen coordinates.
struct GrabRect {
    int left = 0;
    int top = 0;
    int right = -1;
    int bottom = -1;
};

class AppSharing : public QObject
{
    Q_OBJECT
public:
    AppSharing();
    ~AppSharing() override;

    // Both with the window-list mutex held.
    void EnumAppWindows();
    void Add(const std::string &caption, uint64_t id, bool shared);

    void RefreshWindowList();
    QList<uint64_t> GetWindowList();
    QList<uint64_t> GetSharedWindows();
    // lock false: the caller holds windowListMutex().
    void SetShared(uint64_t id, bool shared, bool lock);
    int GetIndex(uint64_t id);
    AppWindow GetAppWindow(uint64_t id); // throws "Window does not exist"
    std::string GetCaption(uint64_t id);
    QString GetQCaption(uint64_t id);
    void ShareWindow(uint64_t id);
    bool isShareWindow(uint64_t id);
    bool WindowHasFocus(uint64_t id);
    void MoveWindowToForeground(uint64_t id);
    bool isDesktop(uint64_t id);

    // The shared picture and its rectangle; throws on failure.
    void GrabWindow(uint64_t id);
    QImage grabbedPicture() const { return m_picture; }
    GrabRect grabRect() const;

    std::recursive_mutex &windowListMutex() { return m_listMutex; }

protected:
    std::recursive_mutex m_listMutex;
    std::vector<AppWindow> m_windows;
    QImage m_picture;
    mutable std::mutex m_rectMutex;
    GrabRect m_rect;
    static std::mutex s_focusMutex;
};

// Window-server functions (bound to X11 here).
void EnumMacWindows(AppSharing *sharing);
bool ProgramIsAllowed(const QString &ownerName);
std::vector<uint64_t> GetWindows(int64_t pid);
struct WindowBounds;
void GetBounds(uint64_t window, WindowBounds &bounds);
bool WindowIsOnScreen(uint64_t window);
std::vector<uint64_t> RemoveIcons(const std::vector<uint64_t> &windows);
uint64_t FindTopWindow(const std::vector<uint64_t> &windows);
uint64_t DrawAllWindows(QImage &image, const std::vector<uint64_t> &windows);
QImage GetMacWindowScreenShot(int64_t pid, GrabRect &rect);
QImage GetMacInvisibleWindowScreenShot(int64_t pid, GrabRect &rect);
// The desktop's id gives the whole desktop; width/height -1: the whole window.
QImage OSXgrabWindow(uint64_t id, int x = 0, int y = 0, int width = -1, int height = -1);
bool MacWindowHasFocus(int64_t pid);
void MoveMacWindowToForeground(int64_t pid);
