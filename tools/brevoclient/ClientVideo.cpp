/*
 * Feeds the video sessions from a generated camera and prints what the video items would display.
 * create() builds one item and one ProbeSurface per window; a surface flattens a frame to I420 and
 * passes it to shown(), which reads the picture number back and prints the figures. windowFor()
 * and closed() assign and free windows in step with the engine's video slots, under the mutex that
 * also guards the picture counts. Window 0 is the own preview, so engine slot v is shown in window
 * v + 1.
 */
#include "ClientVideo.h"

#include "HeadlessFront.h"
#include "SyntheticPicture.h"

#include "engine/ChannelTable.h"
#include "engine/services/ServiceFactory.h"
#include "video/CVideoIn.h"
#include "video/MyVideoItem.h"
#include "video/VideoFactory.h"

#include <QAbstractVideoSurface>
#include <QCoreApplication>
#include <QVideoFrame>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace brevo {

namespace {

// Set at the end of create() and null until then; surfaces test it before reporting a picture.
ClientVideo *g_video = nullptr;

// A camera that makes its pictures: picture N at N camera intervals after
// the camera opened. A late caller gets the newest, as from a real camera.
class SyntheticCamera : public CVideoIn
{
public:
    bool Init(int width, int height, float fps, QString) override
    {
        // A size that cannot carry a picture number is refused, since shown() later reads the
        // number back out of the picture.
        if (synthetic::numberBits(width, height) == 0 || fps <= 0)
            return false;
        m_width = width;
        m_height = height;
        // Example: 25 fps gives 40 ms, so a Get() call 100 ms after opening returns picture 2.
        m_intervalMs = 1000.0 / double(fps);
        // I420 needs a full luma plane and two quarter-size chroma planes: 176x144 takes 176 * 144
        // * 3 / 2 = 38016 bytes.
        m_picture.assign(size_t(width) * height * 3 / 2, 0);
        m_opened = std::chrono::steady_clock::now();
        // Below the first number, so picture 0 is delivered straight away.
        m_last = -1;
        return true;
    }
    void Exit() override {}
    // Returns 0 with a new picture, or 1 when the current interval's picture was already given
    // out. The pointer refers to the camera's own buffer, which the next new picture overwrites.
    // Numbers between two calls are skipped, not queued.
    int Get(unsigned char **picture) override
    {
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_opened).count();
        const long number = long(ms / m_intervalMs);
        if (number == m_last || m_picture.empty())
            return 1;
        m_last = number;
        synthetic::picture(uint32_t(number), m_width, m_height, m_picture.data());
        *picture = m_picture.data();
        return 0;
    }

private:
    int m_width = 0, m_height = 0;
    double m_intervalMs = 0;
    std::chrono::steady_clock::time_point m_opened;
    long m_last = -1;
    std::vector<unsigned char> m_picture;
};

} // namespace

// Takes what a QML VideoOutput would show and hands it on as one I420 picture.
class ProbeSurface : public QAbstractVideoSurface
{
public:
    explicit ProbeSurface(int vidID) : m_vidID(vidID) {}
    QList<QVideoFrame::PixelFormat> supportedPixelFormats(QAbstractVideoBuffer::HandleType type) const override
    {
        // Offering a format for plain memory frames only keeps the pixels readable through map().
        if (type != QAbstractVideoBuffer::NoHandle)
            return {};
        return {QVideoFrame::Format_YUV420P};
    }
    bool present(const QVideoFrame &shown) override
    {
        // map() is not const, so a copy of the frame object is mapped; QVideoFrame copies share
        // the same buffer.
        QVideoFrame frame(shown);
        if (!frame.map(QAbstractVideoBuffer::ReadOnly))
            return false;
        const int w = frame.width(), h = frame.height();
        m_picture.clear();
        // Copies row by row, because a line in the frame may be longer than the visible width; the
        // padding must not reach the checksum.
        for (int y = 0; y < h; ++y)
            m_picture.insert(m_picture.end(), frame.bits() + y * frame.bytesPerLine(),
                             frame.bits() + y * frame.bytesPerLine() + w);
        for (int p = 1; p <= 2; ++p)
            for (int y = 0; y < h / 2; ++y)
                m_picture.insert(m_picture.end(), frame.bits(p) + y * frame.bytesPerLine(p),
                                 frame.bits(p) + y * frame.bytesPerLine(p) + w / 2);
        frame.unmap();
        if (g_video)
            g_video->shown(m_vidID, m_picture.data(), w, h);
        return true;
    }

private:
    int m_vidID;
    std::vector<uint8_t> m_picture;
};

ClientVideo::ClientVideo() = default;

ClientVideo::~ClientVideo() = default;

ClientVideo *ClientVideo::instance()
{
    return g_video;
}

void ClientVideo::addServices(ServiceFactory &factory)
{
    addVideoServices(factory);
    factory.createCamera = [] { return new SyntheticCamera; };
}

void ClientVideo::create(bool brief)
{
    if (g_video)
        return;
    auto *video = new ClientVideo; // lives as long as the process
    video->m_brief = brief;
    // Inclusive upper bound: id 0 is the preview, and the members' windows follow from 1.
    for (int id = 0; id <= kMaxVideoSlots; ++id) {
        video->m_surfaces.emplace_back(new ProbeSurface(id));
        video->m_items.emplace_back(new MyVideoItem);
        video->m_items.back()->setVidID(id);
        video->m_items.back()->setVideoSurface(video->m_surfaces.back().get());
    }
    g_video = video;
}

int ClientVideo::windowFor(const char *name, int stream)
{
    const int slot = name ? num_of_cname(name) : -1;
    // A null name gives slot -1 and ends here, so the string comparison below never sees null.
    if (slot < 1 || stream < 0 || stream > 1)
        return 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    int v = video_of_num(slot, stream);
    // No video slot yet for this stream, so one is claimed; a repeated call finds it again above
    // and gets the same window.
    if (v < 0)
        v = set_video(slot, stream);
    if (v < 0 || v >= kMaxVideoSlots)
        return 0;
    Window &w = m_windows[v + 1];
    // A window that already shows this stream keeps its count; a new owner starts at 0.
    if (w.name != name || w.stream != stream)
        w = Window{name, stream, 0};
    return v + 1;
}

void ClientVideo::closed(const char *name, int stream)
{
    // Copied because the queued call runs later, when the caller's pointer may no longer be valid.
    const std::string member = name ? name : "";
    // Queued behind the pictures the items have handed to the GUI thread.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [this, member, stream] {
            int pictures = 0;
            {
                // The window and the engine's video slot are released under one lock, so
                // windowFor() cannot see one freed without the other.
                std::lock_guard<std::mutex> lock(m_mutex);
                for (int i = 1; i <= kMaxVideoSlots; ++i) {
                    if (m_windows[i].name == member && m_windows[i].stream == stream) {
                        pictures = m_windows[i].pictures;
                        m_windows[i] = Window{};
                    }
                }
                const int slot = num_of_cname(member.c_str());
                if (slot >= 1)
                    rel_video(slot, stream);
            }
            Console::line("video closed " + quoted(member.c_str()) + " " + std::to_string(stream) + " pictures "
                          + std::to_string(pictures));
        },
        Qt::QueuedConnection);
}

void ClientVideo::shown(int vidID, const uint8_t *picture, int width, int height)
{
    const uint32_t number = synthetic::readNumber(picture, width, height);
    const int bytes = width * height + 2 * (width / 2) * (height / 2);
    char figures[160];
    // Brief mode skips the checksum and the PSNR, both of which work through the picture's
    // content.
    if (m_brief) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Whole seconds and nanoseconds are joined: 12 s and 345678901 ns give 12345.
        const long long ms = (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
        std::snprintf(figures, sizeof figures, "%dx%d index %u t %lld", width, height, unsigned(number), ms);
    } else {
        std::snprintf(figures, sizeof figures, "%dx%d index %u crc %08x psnr %.2f", width, height, unsigned(number),
                      unsigned(calc_crc(picture, bytes)), synthetic::psnr(picture, width, height, number));
    }
    if (vidID == 0) {
        Console::print(std::string("preview ") + figures);
        return;
    }
    std::string who;
    int stream = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A picture that arrives after its window was freed is neither counted nor printed.
        if (vidID < 1 || vidID > kMaxVideoSlots || m_windows[vidID].name.empty())
            return;
        ++m_windows[vidID].pictures;
        who = m_windows[vidID].name;
        stream = m_windows[vidID].stream;
    }
    Console::print("video " + quoted(who.c_str()) + " " + std::to_string(stream) + " " + figures);
}

void ClientVideo::printCounts()
{
    // Lines are collected under the lock and printed after it, so console output does not hold up
    // windowFor() or shown().
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (int i = 1; i <= kMaxVideoSlots; ++i)
            if (!m_windows[i].name.empty())
                lines.push_back("videocount " + quoted(m_windows[i].name.c_str()) + " "
                                + std::to_string(m_windows[i].stream) + " " + std::to_string(m_windows[i].pictures));
    }
    for (const std::string &l : lines)
        Console::line(l);
}

} // namespace brevo
