#pragma once
// Application sharing: the list of what can be shared (the "Desktop" entry
// first, then one entry per application; the position is the window number
// on the wire), the capture of a shared application's picture, the focus
// and foreground operations the remote control needs, and the sharer: a
// thread that reports the pointer every 50 ms and grabs, codes and sends the
// shared pictures every fifth step.

#include "AppShare/AppSharingThread.h"
#include "AppShare/KorvanException.h"

#include "engine/services/SharingServices.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QString>

#include <QPoint>
#include <QRect>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct AppWindow {
    std::string caption; // the application's name, or "Desktop"
    // The process id; for a window that names no process, and for "Desktop"
    // (the root window), kWindowOwnerBase plus the window id.
    uint64_t id = 0;
    bool shared = false;
};

// Grab rectangle, inclusive, in global screen coordinates.
struct GrabRect {
    int left = 0;
    int top = 0;
    int right = -1;
    int bottom = -1;
};

// What one share's sharing thread works with. A thread that does not end
// when its share stops is left behind with its own, so the next share
// shares nothing with it but the window list.
struct SharerState {
    SharerState();
    ~SharerState();
    SharerState(const SharerState &) = delete;
    SharerState &operator=(const SharerState &) = delete;

    std::atomic<bool> stopping{false}; // its share stopped: send nothing more
    QImage picture;                    // the last grab
    std::unique_ptr<uint8_t[]> i420;   // for the largest picture, allocated once
    std::vector<uint8_t> coded;
    QPoint lastPointer{-1, -1};
    // The sharing thread's (and Start/Stop's while it does not run). Its
    // last act is dropping the encoder; this mutex hands the fields over to
    // Start/Stop in a way the race checker sees (QThread's own end is not).
    std::mutex encoderMutex;
    void *encoder = nullptr;
    int encWidth = 0;
    int encHeight = 0;
    // The program's own windows in a grabbed desktop (none for another
    // share): the own view leaves them out, else it would show itself
    // within itself. ownView holds that view.
    std::vector<QRect> ownWindows;
    std::vector<uint8_t> ownView;
};

class AppSharing : public QObject, public ISharing
{
    Q_OBJECT
public:
    // Largest picture shared: 2560 x 2160 pixels.
    static constexpr int kMaxPixels = 5529600;

    AppSharing();
    ~AppSharing() override;

    // Both with the window-list mutex held.
    void EnumAppWindows();
    void Add(const std::string &caption, uint64_t id, bool shared);

    void RefreshWindowList();
    // The desktop's entry, when the list is still empty: what can be offered
    // before the first listing, which asks the window server for every window.
    void ListDesktop();
    // The platform's listing of applications (EnumMacWindows); a test may put
    // a slow one in its place. Returns the one it replaces.
    using ApplicationLister = void (*)(AppSharing *);
    ApplicationLister setApplicationLister(ApplicationLister lister);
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
    QImage grabbedPicture() const { return currentState()->picture; }
    GrabRect grabRect() const;

    std::recursive_mutex &windowListMutex() { return m_listMutex; }

    // ---- the sharer (GUI thread) ------------------------------------------
    // Starts the sharing thread with a new encoder; throws "AppSharing Thread
    // still running" while the thread of this share runs (no Stop since).
    void Start();
    // Ends the sharing thread, waiting about half a second for it. A thread
    // that does not end in time is left behind to end on its own (never
    // terminated: it may hold the display lock), with its own state and
    // sending nothing more; the next Start does not wait for it.
    void Stop();
    // Whether this share's thread runs (not counting one left behind).
    bool isRunning() const;
    // Threads of earlier shares that have not ended yet.
    int leftBehind();
    // Hide-view records for the shared windows, whose shared flags then clear
    // (all of them, whichever window is named).
    void UnshareWindow(uint64_t id, bool flag = false);
    // One picture (coded by `codec`) or, with x 4095, one raw record of
    // width x height source bytes; nothing for a null source.
    void write_png(void *codec, int width, int height, const unsigned char *data, int intra, int x, int y,
                   int window);

    // ---- steps of the sharing thread ----------------------------------------
    // One picture of each shared window; intra 1 asks for a key picture.
    void Refresh(int intra);
    void EncodeAndSend(uint64_t id, int intra);
    void SendCursor();

    // ---- what the engine needs ----------------------------------------------
    void InitRecvPng() override;
    // Posts a key-picture command to the sharing thread.
    void SendIntra() override;
    // Hide-view records for every shared window, whose shared flags then clear.
    void UnshareAll() override;
    int read_png(const unsigned char *message, int length) override;
    void setMessage(const unsigned char *message, int length) override;
    bool hasAppItem() const override;
    void setAppItemName(const QString &name) override;
    void setAppItemHasVideo(bool hasVideo) override;

    // Replays one remote-control record in the shared application.
    void injectAppCtrl(int kind, int x, int y);

signals:
    void signal_RefreshGui(QImage img);

protected:
    friend class AppSharingThread;
    // The steps above on one share's state: the sharing thread passes its
    // own, the public calls the current share's.
    void grab(SharerState &state, uint64_t id);
    void refresh(SharerState &state, int intra);
    void encodeAndSend(SharerState &state, uint64_t id, int intra);
    void sendCursor(SharerState &state);
    void writePicture(SharerState &state, void *codec, int width, int height, const unsigned char *data, int intra,
                      uint32_t flags);
    // Sends the NAL units of one picture in paced packets.
    void send_code(SharerState &state, const uint8_t *coded, const int32_t *nalSizes, uint32_t flags);
    void dropEncoder(SharerState &state);
    // The grabbed picture into the I420 buffer, and its copy to the preview.
    void convertPicture(SharerState &state);
    std::shared_ptr<SharerState> currentState() const;
    // The reconstruction `recon` (I420) with the program's own windows grey.
    static uint8_t *withoutOwnWindows(SharerState &state, const uint8_t *recon, int width, int height);

    std::recursive_mutex m_listMutex;
    std::vector<AppWindow> m_windows;
    std::atomic<ApplicationLister> m_lister;
    mutable std::mutex m_rectMutex;
    GrabRect m_rect; // the current share's; a state left behind never writes it
    static std::mutex s_focusMutex;

    mutable std::mutex m_threadMutex; // guards the three below; never held while waiting
    std::shared_ptr<SharerState> m_state;           // the current share's
    std::unique_ptr<AppSharingThread> m_thread;     // its thread, once started
    std::vector<std::unique_ptr<AppSharingThread>> m_leftBehind; // deleted once ended
};

// The process-wide sharing object (the engine's `win` once the front installs it).
AppSharing *appSharing();

// Window-server functions (bound to X11 here).
void EnumMacWindows(AppSharing *sharing);
bool ProgramIsAllowed(const QString &ownerName);
std::vector<uint64_t> GetWindows(int64_t pid);
// The places of one process's windows on the screen.
std::vector<QRect> processWindowRects(int64_t pid);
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
