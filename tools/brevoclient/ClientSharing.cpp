/*
 * Connects application sharing to the console. install() makes the sharing object the engine's and
 * registers two static objects that print arriving pictures, pointer moves and input instead of
 * showing or replaying them. share() and unshare() drive the sharing object in the other
 * direction, and the front's m_share flag decides when the conference is told of a change.
 */
#include "ClientSharing.h"

#include "HeadlessFront.h"

#include "AppShare/AppItem.h"
#include "AppShare/AppSharing.h"
#include "AppShare/InputInjector.h"
#include "engine/BaseTCP.h"
#include "engine/ChannelTable.h"

#include <atomic>
#include <mutex>

namespace brevo {

namespace {

// Sends a bare header with no payload; the state travels in the header's last field, 2 from
// share() and 3 from unshare().
void shareState(uint32_t state)
{
    unsigned char m[msg::kHeaderBytes];
    msg::writeHeader(m, msg::kSharingState, crc_of_num(0), state);
    send_data(m, sizeof m, false, false);
}

// Prints the first picture after each hide and every change of size.
class PrintingItem : public AppItem
{
public:
    bool exists() override { return true; }
    bool hasVideo() override { return m_video; }
    void setHasVideo(bool on) override
    {
        // exchange() yields the previous value, so the line appears on a change from on to off and
        // not when hiding is repeated.
        if (m_video.exchange(on) && !on)
            Console::line("event appshare hidden");
    }
    void setName(const QString &) override {}
    void newYuvData(const uint8_t *, int width, int height) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The size test counts only while video is on; a picture that arrives with the flag off is
        // printed even if its size is unchanged.
        if (m_video && width == m_width && height == m_height)
            return;
        m_width = width;
        m_height = height;
        Console::line("event appshare picture " + std::to_string(width) + " " + std::to_string(height));
    }
    void setCursorImage(const QImage &) override {}
    void setCursorOffs(QPointF) override {}
    void setCursorPos(QPointF at) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (at == m_pointer)
            return;
        m_pointer = at;
        Console::line("event appshare pointer " + std::to_string(int(at.x())) + " " + std::to_string(int(at.y())));
    }

private:
    // Starts outside the picture, so that a first pointer position of 0,0 still differs and is
    // printed.
    QPointF m_pointer{-1, -1}; // under m_mutex
    std::atomic<bool> m_video{false};
    std::mutex m_mutex; // guards the size and the pointer last printed
    int m_width = 0;
    int m_height = 0;
};

class PrintingInput : public InputInjector
{
public:
    void postText(char16_t unit, bool down) override
    {
        print("text " + std::to_string(int(unit)) + (down ? " down" : " up"));
    }
    void postVirtualKey(int code, bool down) override
    {
        print("key " + std::to_string(code) + (down ? " down" : " up"));
    }
    void postMouse(int event, int x, int y, int) override
    {
        print("mouse " + std::to_string(event) + " at " + std::to_string(x) + "," + std::to_string(y));
    }
    void postWheel(int vertical, int horizontal) override
    {
        print("wheel " + std::to_string(vertical) + " " + std::to_string(horizontal));
    }

private:
    static void print(const std::string &what) { Console::line("event appshare input " + what); }
};

// Static objects, because install() hands out their plain addresses and they must outlive the
// sharing code's use of them.
PrintingItem g_item;
PrintingInput g_input;

} // namespace

void ClientSharing::install()
{
    win = appSharing();
    setAppItem(&g_item);
    setInputInjector(&g_input);
}

bool ClientSharing::share(HeadlessFront &front)
{
    AppSharing *sharing = appSharing();
    // Stops a running share first, so a repeated command starts from a fresh window list.
    sharing->Stop();
    sharing->RefreshWindowList();
    const QList<uint64_t> windows = sharing->GetWindowList();
    if (windows.isEmpty())
        return false;
    sharing->ShareWindow(windows.first()); // the desktop
    // The flag is swapped in one step, so the message goes out only when sharing was off before; a
    // second share sends nothing.
    if (!front.m_share.exchange(true))
        shareState(2);
    try {
        sharing->Start();
    } catch (const KorvanException &) {
        return false;
    }
    return true;
}

void ClientSharing::unshare(HeadlessFront &front)
{
    AppSharing *sharing = appSharing();
    // Capturing ends before the windows are taken from the shared list.
    sharing->Stop();
    for (uint64_t window : sharing->GetSharedWindows())
        sharing->UnshareWindow(window);
    if (front.m_share.exchange(false))
        shareState(3);
}

} // namespace brevo
