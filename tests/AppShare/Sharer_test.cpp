// The sharer and its packets, read back by the viewer in process: the
// viewer's picture is the sharer's own reconstruction and close to the
// capture, across key and predicted pictures, a lost unit, and the units of
// two windows interleaved; the size limits, encoder restarts, the paced
// packets, hiding the view, and starting and stopping the thread.

#include "AppShare/AppSharing.h"
#include "AppShare/ShareReceiver.h"
#include "AppShare/SharingPackets.h"

#include "engine/Ckorvan.h"
#include "tests/AppShare/SharingFixture.h"
#include "video/ColorConv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

using namespace sharetest;

namespace {

class TestSharing : public AppSharing
{
public:
    void setPicture(const QImage &image)
    {
        SharerState &state = *currentState();
        state.picture = image.convertToFormat(QImage::Format_RGB32);
        convertPicture(state);
    }
    void setGrabRect(const GrabRect &r)
    {
        std::lock_guard<std::mutex> lock(m_rectMutex);
        m_rect = r;
    }
    void addEntry(const std::string &caption, uint64_t id, bool shared)
    {
        std::lock_guard<std::recursive_mutex> lock(windowListMutex());
        Add(caption, id, shared);
    }
};

// A smooth picture with a textured block at a position that moves with `t`;
// `busy` textures all of it, differently for each t.
QImage picture(int width, int height, int t, bool busy = false)
{
    QImage img(width, height, QImage::Format_RGB32);
    uint32_t seed = busy ? 777u + uint32_t(t) : 12345u;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            seed = seed * 1103515245u + 12345u;
            const bool block = busy || (x >= 10 + 4 * t && x < 90 + 4 * t && y >= 20 && y < 100);
            const int noise = block ? int(seed >> 24) : 0;
            img.setPixel(x, y, qRgb((x * 255 / width + noise) & 255, (y * 255 / height) & 255, (x + y + t) & 255));
        }
    return img;
}

std::vector<uint8_t> i420Of(const QImage &img)
{
    const QImage rgb = img.convertToFormat(QImage::Format_RGB32);
    std::vector<uint8_t> out(size_t(rgb.width()) * rgb.height() * 3 / 2);
    colorConvBGR32toYUV420(out.data(), rgb.width(), rgb.height(), 0, 0, rgb.constBits(), rgb.width(), rgb.height());
    return out;
}

double meanLumaError(const Picture &p, const std::vector<uint8_t> &ref)
{
    double sum = 0;
    const size_t n = size_t(p.width) * p.height;
    for (size_t i = 0; i < n; ++i)
        sum += std::abs(int(p.i420[i]) - int(ref[i]));
    return sum / double(n);
}

// The NAL unit type at the start of a data packet's payload (after its start code).
int nalType(const Sent &s)
{
    const uint8_t *p = s.bytes.data() + sharing::kHeaderSize;
    const size_t n = s.bytes.size() - sharing::kHeaderSize;
    const size_t sc = n > 3 && p[2] == 1 ? 3 : 4;
    return n > sc ? p[sc] & 0x1F : -1;
}

class Sharer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InitRecvPng();
        AS_kbps = 0.0f;
        s.addEntry("Desktop", 777, true);
        s.addEntry("Painter", 4242, false);
    }
    void TearDown() override { AS_kbps = 512.0f; }

    // Codes one picture and returns the sharer's reconstruction (its own view).
    Picture code(const QImage &img, int intra, std::vector<Sent> *packets)
    {
        cap.item.pictures.clear();
        s.setPicture(img);
        s.EncodeAndSend(777, intra);
        *packets = cap.take();
        EXPECT_FALSE(cap.item.pictures.empty());
        return cap.item.pictures.empty() ? Picture() : cap.item.pictures.back();
    }
    // What the viewer shows after these packets.
    Picture view(const std::vector<Sent> &packets)
    {
        cap.item.pictures.clear();
        for (const Sent &p : packets)
            EXPECT_EQ(read_png(p.bytes.data(), int(p.bytes.size())), 0);
        EXPECT_FALSE(cap.item.pictures.empty());
        return cap.item.pictures.empty() ? Picture() : cap.item.pictures.back();
    }

    Capture cap;
    ScopedFront front;
    TestSharing s;
};

} // namespace

TEST_F(Sharer, ViewerShowsTheCodedPictureThroughLossAndInterleaving)
{
    std::vector<Sent> packets;
    for (int t = 0; t < 3; ++t) {
        const QImage img = picture(320, 240, t);
        const Picture own = code(img, 0, &packets);
        for (const Sent &p : packets) {
            ASSERT_EQ(p.bytes[0], msg::kSharingStream);
            EXPECT_EQ(p.channel, msg::kChannelFile);
            EXPECT_TRUE(p.wait);
            EXPECT_LE(p.bytes.size(), size_t(sharing::kHeaderSize + sharing::kMaxFragment));
            const sharing::DataFlags f = sharing::DataFlags::read(getLe32(p.bytes.data() + 4));
            EXPECT_EQ(f.window, 0);
            EXPECT_EQ(f.x, 0);
            EXPECT_EQ(getLe32(p.bytes.data() + 8), p.bytes.size() - sharing::kHeaderSize);
        }
        EXPECT_TRUE(sharing::DataFlags::read(getLe32(packets.back().bytes.data() + 4)).lastNal);
        EXPECT_TRUE(sharing::DataFlags::read(getLe32(packets.back().bytes.data() + 4)).unitEnd);
        if (t == 0) {
            EXPECT_EQ(nalType(packets.front()), 7) << "a new encoder starts with the parameter sets";
            EXPECT_TRUE(cap.item.video);
            EXPECT_TRUE(cap.item.name.startsWith("Application Sharing Data from "));
        }
        const Picture seen = view(packets);
        ASSERT_EQ(seen.width, 320);
        ASSERT_EQ(seen.height, 240);
        EXPECT_TRUE(seen.i420 == own.i420) << "picture " << t;
        EXPECT_LT(meanLumaError(seen, i420Of(img)), 4.0) << "picture " << t;
    }

    // Units lost from a predicted picture, its last one among them: the
    // picture stays open until the key picture that follows, which is whole
    // again, its first slice included.
    code(picture(320, 240, 3, true), 0, &packets);
    ASSERT_GE(packets.size(), 3u);
    packets.erase(packets.begin() + long(packets.size() / 2));
    do
        packets.pop_back();
    while (!packets.empty() && !(getLe32(packets.back().bytes.data() + 4) & 2));
    for (const Sent &p : packets)
        EXPECT_EQ(read_png(p.bytes.data(), int(p.bytes.size())), 0);
    const Picture key = code(picture(320, 240, 4), 1, &packets);
    bool idr = false;
    for (const Sent &p : packets)
        idr = idr || nalType(p) == 5;
    EXPECT_TRUE(idr);
    EXPECT_TRUE(view(packets).i420 == key.i420);

    // Each unit in two packets, the next window's first packet in between.
    const Picture own = code(picture(320, 240, 5), 0, &packets);
    struct Unit {
        std::vector<uint8_t> bytes;
        uint32_t bits = 0;
    };
    std::vector<Unit> units(1);
    for (const Sent &p : packets) {
        units.back().bytes.insert(units.back().bytes.end(), p.bytes.begin() + sharing::kHeaderSize, p.bytes.end());
        units.back().bits = getLe32(p.bytes.data() + 4) & 3;
        if (units.back().bits & 2)
            units.emplace_back();
    }
    units.pop_back();
    ASSERT_GE(units.size(), 3u);
    std::vector<std::vector<uint8_t>> reordered;
    for (size_t i = 0; i < units.size(); ++i) {
        const std::vector<uint8_t> &u = units[i].bytes;
        const uint32_t base = sharing::flagsWord(0, 0, i % 2 ? 9 : 5);
        const long half = long(u.size() / 2);
        reordered.push_back(dataPacket(base | (units[i].bits & 1), {u.begin(), u.begin() + half}));
        if (i > 0)
            std::swap(reordered[reordered.size() - 1], reordered[reordered.size() - 2]);
        reordered.push_back(dataPacket(base | units[i].bits, {u.begin() + half, u.end()}));
    }
    // Order: A1 B1 A2 C1 B2 ... keeps every unit's own packets in order.
    cap.item.pictures.clear();
    for (const auto &m : reordered)
        EXPECT_EQ(read_png(m.data(), int(m.size())), 0);
    ASSERT_FALSE(cap.item.pictures.empty());
    EXPECT_TRUE(cap.item.pictures.back().i420 == own.i420);
}

TEST_F(Sharer, SizeLimitsAndEncoderRestarts)
{
    struct Case {
        int w, h;
        const char *refused;
    };
    const Case cases[] = {
        {32, 600, "The window is too small: 32,600"},
        {600, 32, "The window is too small: 600,32"},
        {34, 34, nullptr},
        {40, 36, nullptr},
    };
    for (const Case &c : cases) {
        s.setPicture(picture(c.w, c.h, 0));
        if (c.refused) {
            try {
                s.EncodeAndSend(777, 0);
                ADD_FAILURE() << c.w << "x" << c.h << " was coded";
            } catch (const KorvanException &e) {
                EXPECT_STREQ(e.what(), c.refused);
            }
            EXPECT_TRUE(cap.take().empty());
        } else {
            s.EncodeAndSend(777, 0);
            EXPECT_FALSE(cap.take().empty()) << c.w << "x" << c.h;
        }
    }
    // Same size: no parameter sets; a key request or a new size: a key picture.
    std::vector<Sent> packets;
    code(picture(64, 64, 0), 0, &packets);
    struct Step {
        int w;
        int intra;
        bool key;
    };
    for (const Step &st : {Step{64, 0, false}, Step{64, 1, true}, Step{64, 0, false}, Step{66, 0, true}}) {
        code(picture(st.w, 64, 1), st.intra, &packets);
        ASSERT_FALSE(packets.empty());
        EXPECT_EQ(nalType(packets.front()) == 7, st.key) << st.w << " intra " << st.intra;
    }
}

TEST_F(Sharer, PacketsArePacedAtTheSendRate)
{
    AS_kbps = 40.0f; // 100 bytes a step: the key picture's units take several
    std::vector<Sent> packets;
    const auto t0 = std::chrono::steady_clock::now();
    const Picture own = code(picture(96, 96, 2, true), 1, &packets);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    int ends = 0, pauses = 0;
    size_t unit = 0;
    for (const Sent &p : packets) {
        const size_t n = p.bytes.size() - sharing::kHeaderSize;
        EXPECT_LE(n, 100u);
        unit += n;
        if (getLe32(p.bytes.data() + 4) & 2) {
            ++ends;
            unit = 0;
        } else {
            ++pauses;
        }
    }
    EXPECT_EQ(unit, 0u) << "the last unit ends with bit 1";
    EXPECT_GE(ends, 3);
    EXPECT_GT(pauses, 0);
    EXPECT_GE(ms.count(), 40 * pauses - 5);
    EXPECT_TRUE(view(packets).i420 == own.i420);
}

TEST(SharingPackets, UnitsSplitByTheStep)
{
    struct Case {
        int size, step;
        bool paced;
        std::vector<int> lengths;
        std::vector<int> pausesAfter;
    };
    const Case cases[] = {
        {3000, sharing::pacingStep(512.0f), true, {960, 960, 960, 120}, {0, 1}},
        {3000, sharing::pacingStep(0.0f), false, {960, 960, 960, 120}, {}},
        {2000, 500, true, {500, 500, 500, 500}, {0, 1, 2}},
        {960, 3500, false, {960}, {}},
        {1, 1280, true, {1}, {}},
    };
    EXPECT_EQ(sharing::pacingStep(512.0f), 1280);
    EXPECT_EQ(sharing::pacingStep(0.0f), 3500);
    for (const Case &c : cases) {
        const std::vector<sharing::Fragment> fragments = sharing::splitUnit(c.size, c.step, true, c.paced);
        std::vector<int> lengths, pauses;
        for (size_t i = 0; i < fragments.size(); ++i) {
            lengths.push_back(fragments[i].length);
            if (fragments[i].pauseAfter)
                pauses.push_back(int(i));
            EXPECT_TRUE(fragments[i].lastNal);
            EXPECT_EQ(fragments[i].unitEnd, i + 1 == fragments.size()) << c.size << "/" << c.step << " fragment " << i;
        }
        EXPECT_EQ(lengths, c.lengths) << c.size << "/" << c.step;
        EXPECT_EQ(pauses, c.pausesAfter) << c.size << "/" << c.step;
    }
    // The window number in six bits; a window not in the list travels as 63.
    EXPECT_EQ(sharing::DataFlags::read(sharing::flagsWord(0, 0, -1)).window, 63);
    const sharing::DataFlags f = sharing::DataFlags::read(sharing::flagsWord(4095, 3, 12, true, true));
    EXPECT_EQ(f.x, 4095);
    EXPECT_EQ(f.y, 3);
    EXPECT_EQ(f.window, 12);
    EXPECT_TRUE(f.lastNal && f.unitEnd);
}

TEST_F(Sharer, UnsharingHidesEveryViewAndClearsTheFlags)
{
    s.SetShared(4242, true, true);
    s.UnshareWindow(4242);
    const std::vector<Sent> sent = cap.take();
    ASSERT_EQ(sent.size(), 2u);
    for (size_t i = 0; i < sent.size(); ++i) {
        ASSERT_EQ(sent[i].bytes.size(), 28u);
        const sharing::DataFlags f = sharing::DataFlags::read(getLe32(sent[i].bytes.data() + 4));
        EXPECT_EQ(f.x, 4095);
        EXPECT_EQ(f.y, 3);
        EXPECT_EQ(f.window, int(i));
        EXPECT_FALSE(sent[i].wait);
        EXPECT_EQ(sent[i].channel, msg::kChannelFile);
    }
    EXPECT_TRUE(s.GetSharedWindows().isEmpty());
    // The viewer hides its view on such a record.
    cap.item.video = true;
    EXPECT_EQ(read_png(sent[0].bytes.data(), 28), 0);
    EXPECT_FALSE(cap.item.video);
}

TEST_F(Sharer, StartWhileRunningThrowsAndStopEndsTheThread)
{
    front.front.share = false;
    for (int round = 0; round < 2; ++round) {
        s.Start();
        EXPECT_TRUE(s.isRunning());
        EXPECT_THROW(s.Start(), KorvanException);
        s.SendIntra();
        const auto t0 = std::chrono::steady_clock::now();
        s.Stop();
        EXPECT_FALSE(s.isRunning());
        // Stop's own deadline is 500 ms; the rest is slack for a loaded machine.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(3000));
    }
    EXPECT_TRUE(cap.take().empty()) << "nothing is sent while the front does not share";
}

// A sharing thread stuck in a send is left behind by the stop, which returns
// in about half a second: the next share starts at once with a thread and
// state of its own (its first pointer report goes out, which the old state
// had already made), and the old thread, once free, sends nothing more and
// ends.
TEST_F(Sharer, AStuckThreadIsLeftBehindAndTheNextShareStartsAtOnce)
{
    std::mutex mutex; // guards the three below
    std::condition_variable changed;
    std::thread::id stuck;
    bool held = false, release = false;
    // The pointer is inside the picture wherever it is: each thread reports
    // it at once, before any picture.
    s.setGrabRect(GrabRect{-100000, -100000, 100000, 100000});
    cap.beforeSend = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (stuck == std::thread::id())
            stuck = std::this_thread::get_id();
        if (stuck != std::this_thread::get_id())
            return;
        held = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
    };
    s.Start();
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return held; }));
    }
    const auto t0 = std::chrono::steady_clock::now();
    s.Stop();
    // The thread stays held: Stop returned without it. The bound is loose for
    // loaded and sanitizer runs.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(3000));
    EXPECT_FALSE(s.isRunning());
    EXPECT_EQ(s.leftBehind(), 1);

    ASSERT_NO_THROW(s.Start());
    EXPECT_TRUE(s.isRunning());
    s.SendIntra();
    std::vector<Sent> sent;
    for (int i = 0; i < 500 && sent.empty(); ++i) {
        sent = cap.take();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(sent.empty()) << "the new share's thread reports the pointer";
    EXPECT_NE(sent.front().thread, stuck);

    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
        changed.notify_all();
    }
    for (int i = 0; i < 300 && s.leftBehind() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(s.leftBehind(), 0);
    s.Stop();
    sent = cap.take();
    int fromStuck = 0;
    for (const Sent &p : sent)
        fromStuck += p.thread == stuck;
    EXPECT_EQ(fromStuck, 1) << "only the send it was stuck in";
    cap.beforeSend = nullptr;
}
