#pragma once
// Doubles for the sharing tests: an application-sharing item that records
// what it is given, the messages the sharer sends, and a front whose share
// state the test sets.

#include "AppShare/AppItem.h"
#include "AppShare/SharingPackets.h"

#include "engine/Ckorvan.h"
#include "tests/support/NullFront.h"
#include "video/VideoMessages.h"

#include <QImage>

#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace sharetest {

struct Picture {
    std::vector<uint8_t> i420;
    int width = 0;
    int height = 0;
};

class RecordingItem : public AppItem
{
public:
    bool present = true;
    bool video = false;
    QString name;
    std::vector<Picture> pictures;
    QImage cursorImage;
    QPointF cursorOffs{-1, -1};
    QPointF cursorPos{-1, -1};

    bool exists() override { return present; }
    bool hasVideo() override { return video; }
    void setHasVideo(bool on) override { video = on; }
    void setName(const QString &n) override { name = n; }
    void newYuvData(const uint8_t *i420, int width, int height) override
    {
        const size_t n = size_t(width) * height * 3 / 2;
        pictures.push_back(Picture{std::vector<uint8_t>(i420, i420 + n), width, height});
    }
    void setCursorImage(const QImage &image) override { cursorImage = image; }
    void setCursorOffs(QPointF o) override { cursorOffs = o; }
    void setCursorPos(QPointF p) override { cursorPos = p; }
};

struct Sent {
    std::vector<uint8_t> bytes;
    int channel = 0;
    bool wait = false;
    std::thread::id thread; // the sender's
};

// Takes every message the sharing code sends to all members; the item is
// installed for the same time.
class Capture
{
public:
    Capture()
    {
        m_previousItem = setAppItem(&item);
        video::VideoSenders s;
        s.toAll = [this](const uint8_t *m, int length, int channel, bool wait) {
            if (beforeSend)
                beforeSend();
            std::lock_guard<std::mutex> lock(m_mutex);
            m_sent.push_back(Sent{std::vector<uint8_t>(m, m + length), channel, wait, std::this_thread::get_id()});
            return 0;
        };
        m_previousSenders = video::setVideoSenders(s);
    }
    ~Capture()
    {
        video::setVideoSenders(m_previousSenders);
        setAppItem(m_previousItem);
    }
    std::vector<Sent> take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<Sent> out;
        out.swap(m_sent);
        return out;
    }

    RecordingItem item;
    // Runs in the sender's thread before each message is taken (a send that
    // blocks, for one); set it while nothing sends.
    std::function<void()> beforeSend;

private:
    std::mutex m_mutex; // guards m_sent (the sharing thread sends too)
    std::vector<Sent> m_sent;
    AppItem *m_previousItem = nullptr;
    video::VideoSenders m_previousSenders;
};

class ShareFront : public NullFront
{
public:
    bool share = true;
    bool isShare() const override { return share; }
};

// Installs the front as m_korvan for its lifetime.
struct ScopedFront {
    ShareFront front;
    ScopedFront() { m_korvan = &front; }
    ~ScopedFront() { m_korvan = nullptr; }
};

inline std::vector<uint8_t> dataPacket(uint32_t flags, const std::vector<uint8_t> &payload, int lengthField = -1)
{
    std::vector<uint8_t> m(sharing::kHeaderSize + payload.size());
    sharing::writeDataHeader(m.data(), flags, uint32_t(lengthField < 0 ? int(payload.size()) : lengthField));
    if (!payload.empty())
        std::memcpy(m.data() + sharing::kHeaderSize, payload.data(), payload.size());
    return m;
}

} // namespace sharetest
