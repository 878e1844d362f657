// Sharing a test window on the X display: the sharing thread sends its
// picture and a key picture when asked, and only the window's own pixels
// when another client's window lies over it; replayed records reach it as
// clicks, keys, command-key shortcuts and wheel at the right places; text
// without a key arrives and leaves the keyboard mapping as it was; nothing
// reaches it once another application is in front; the pointer report
// carries the pointer's place in the picture.

#include "AppShare/AppSharing.h"
#include "AppShare/RemoteControl.h"
#include "AppShare/ShareReceiver.h"
#include "AppShare/SharingPackets.h"
#include "AppShare/WindowServer.h"

#include "tests/AppShare/SharingFixture.h"

#include <gtest/gtest.h>

// After gtest: the X headers define macros such as None and Bool.
#include "tests/AppShare/TestXClient.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

using namespace sharetest;

namespace {

constexpr int kLeft = 60, kTop = 70, kWidth = 200, kHeight = 150;

// Mean luma difference between a decoded picture and the pattern of `seed`
// over the rectangle (x, y, w, h).
double lumaError(const Picture &seen, uint32_t seed, int x, int y, int w, int h)
{
    double error = 0;
    for (int yy = y; yy < y + h; ++yy)
        for (int xx = x; xx < x + w; ++xx) {
            const uint32_t c = TestXClient::pattern(seed, xx, yy);
            const int r = int(c >> 16), g = int((c >> 8) & 255), b = int(c & 255);
            const int luma = (66 * r + 129 * g + 25 * b + 128) / 256 + 16;
            error += std::abs(luma - int(seen.i420[size_t(yy) * seen.width + xx]));
        }
    return error / (w * h);
}

class RemoteX : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!x.ok() || !windowServerAvailable())
            GTEST_SKIP() << "needs an X display of depth 24";
        target = x.create(kLeft, kTop, kWidth, kHeight, app.pid, "Typist", 3);
        s.RefreshWindowList();
        ASSERT_GT(s.GetIndex(uint64_t(app.pid)), 0);
        s.ShareWindow(uint64_t(app.pid));
        ASSERT_TRUE(waitForFocus(uint64_t(app.pid)));
        s.GrabWindow(uint64_t(app.pid));
        const GrabRect r = s.grabRect();
        ASSERT_EQ(r.left, kLeft);
        ASSERT_EQ(r.top, kTop);
        ASSERT_EQ(r.right, kLeft + kWidth - 1);
        resetMetaState();
        events();
    }
    void TearDown() override
    {
        resetMetaState();
        // The display is shared with other tests: leave nothing borrowed.
        s.Stop();
    }

    bool waitForFocus(uint64_t pid)
    {
        for (int i = 0; i < 1500; ++i) {
            if (s.WindowHasFocus(pid))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // The events the test window received, as text.
    std::vector<std::string> events()
    {
        std::vector<std::string> out;
        Display *d = x.display();
        for (int settle = 0; settle < 3; ++settle) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            XSync(d, False);
            while (XPending(d)) {
                XEvent e;
                XNextEvent(d, &e);
                // Keys are read with the mapping of their time.
                if (e.type == MappingNotify)
                    XRefreshKeyboardMapping(&e.xmapping);
                if (e.xany.window != target)
                    continue;
                if (e.type == ButtonPress || e.type == ButtonRelease) {
                    out.push_back(std::string(e.type == ButtonPress ? "press " : "release ") +
                                  std::to_string(e.xbutton.button) + " at " + std::to_string(e.xbutton.x) + "," +
                                  std::to_string(e.xbutton.y));
                } else if (e.type == KeyPress || e.type == KeyRelease) {
                    const KeySym sym = XkbKeycodeToKeysym(d, KeyCode(e.xkey.keycode), 0, 0);
                    const char *name = XKeysymToString(sym);
                    out.push_back(std::string(e.type == KeyPress ? "down " : "up ") + (name ? name : "?") +
                                  ((e.xkey.state & ControlMask) ? " ctrl" : ""));
                }
            }
        }
        return out;
    }

    TestXClient x;
    FakeApp app;
    Window target = 0;
    AppSharing s;
};

} // namespace

TEST_F(RemoteX, ReplayedInputReachesTheSharedWindow)
{
    struct Case {
        const char *what;
        std::vector<std::array<int, 3>> records;
        std::vector<std::string> seen;
    };
    const Case cases[] = {
        {"left click", {{4, 10, 20}, {5, 10, 20}}, {"press 1 at 10,20", "release 1 at 10,20"}},
        {"right and middle", {{6, 199, 149}, {7, 199, 149}, {8, 0, 0}, {9, 0, 0}},
         {"press 3 at 199,149", "release 3 at 199,149", "press 2 at 0,0", "release 2 at 0,0"}},
        {"typed text", {{2, Qt::Key_Q, 'q'}, {1, Qt::Key_Q, 'q'}}, {"down q", "up q"}},
        {"a shortcut with the command key",
         {{2, Qt::Key_Meta, 0}, {2, Qt::Key_C, 3}, {1, Qt::Key_C, 3}, {1, Qt::Key_Meta, 0}},
         {"down Control_L", "down c ctrl", "up c ctrl", "up Control_L ctrl"}},
        {"keys without text", {{2, Qt::Key_Left, 0}, {1, Qt::Key_Left, 0}}, {"down Left", "up Left"}},
        {"wheel down, then up", {{3, 50, 50}, {15, 0, 65416}, {15, 0, 120}},
         {"press 5 at 50,50", "release 5 at 50,50", "press 4 at 50,50", "release 4 at 50,50"}},
    };
    for (const Case &c : cases) {
        for (const auto &r : c.records)
            s.injectAppCtrl(r[0], r[1], r[2]);
        EXPECT_EQ(events(), c.seen) << c.what;
    }
}

TEST_F(RemoteX, TextWithoutAKeyArrivesAndTheMappingComesBack)
{
    Display *d = x.display();
    const std::vector<KeySym> before = TestXClient::keyboardMapping(d);
    // é and € have no key on the display's keyboard; q has one.
    auto type = [this](int character) {
        s.injectAppCtrl(2, 0, character);
        s.injectAppCtrl(1, 0, character);
    };
    for (int c : {0xE9, 0x20AC, int('q'), 0xE9})
        type(c);
    EXPECT_EQ(events(), (std::vector<std::string>{"down eacute", "up eacute", "down U20AC", "up U20AC",
                                                  "down q", "up q", "down eacute", "up eacute"}));
    EXPECT_NE(TestXClient::keyboardMapping(d), before);
    // The end of the share gives every borrowed key back.
    s.Stop();
    EXPECT_EQ(TestXClient::keyboardMapping(d), before);

    // While the share runs, a borrowed key goes back by itself once unused.
    Capture cap;
    ScopedFront front;
    s.Start();
    type(0x20AC);
    EXPECT_EQ(events(), (std::vector<std::string>{"down U20AC", "up U20AC"}));
    bool restored = false;
    for (int i = 0; i < 1000 && !restored; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        restored = TestXClient::keyboardMapping(d) == before;
    }
    s.Stop();
    EXPECT_TRUE(restored);
}

TEST_F(RemoteX, NothingReachesAnApplicationInTheBackground)
{
    FakeApp other;
    x.create(400, 300, 80, 80, other.pid, "Other", 5);
    s.RefreshWindowList();
    NSRunningApplication::runningApplicationWithProcessIdentifier(other.pid).activateWithOptions(1);
    ASSERT_TRUE(waitForFocus(uint64_t(other.pid)));
    s.injectAppCtrl(4, 10, 20);
    s.injectAppCtrl(5, 10, 20);
    s.injectAppCtrl(2, Qt::Key_Q, 'q');
    EXPECT_TRUE(events().empty());
}

TEST_F(RemoteX, PointerReportCarriesThePlaceInThePicture)
{
    Capture cap;
    ScopedFront front;
    injectPointerMove(kLeft + 30, kTop + 40);
    s.SendCursor();
    s.SendCursor(); // the same place again is not reported
    injectPointerMove(kLeft - 5, kTop + 40);
    s.SendCursor(); // outside the picture
    const std::vector<Sent> sent = cap.take();
    ASSERT_EQ(sent.size(), 1u);
    sharing::ControlRecord r;
    ASSERT_TRUE(sharing::readControl(sent[0].bytes.data(), int(sent[0].bytes.size()), &r));
    EXPECT_EQ(r.kind, sharing::kSharerPointer);
    EXPECT_EQ(r.x, 30);
    EXPECT_EQ(r.y, 40);
    EXPECT_EQ(sent[0].channel, msg::kChannelControl);
}

TEST_F(RemoteX, SharingThreadSendsTheWindowAndAKeyPictureOnRequest)
{
    Capture cap;
    ScopedFront front;
    InitRecvPng();
    std::vector<Sent> data;
    // Parameter sets come with every key picture only.
    auto keyPictures = [&data] {
        int n = 0;
        for (const Sent &p : data) {
            const uint8_t *nal = p.bytes.data() + sharing::kHeaderSize;
            if (p.bytes.size() > 17 && p.bytes[0] == msg::kSharingStream && (nal[nal[2] == 1 ? 3 : 4] & 0x1F) == 7)
                ++n;
        }
        return n;
    };
    // Collects until `keys` key pictures came (a loaded machine encodes
    // late), then a little longer to see any extra one.
    auto collect = [&](int keys) {
        const auto start = std::chrono::steady_clock::now();
        auto end = start + std::chrono::seconds(20);
        bool reached = false;
        while (std::chrono::steady_clock::now() < end) {
            for (Sent &p : cap.take())
                if (p.bytes[0] == msg::kSharingStream)
                    data.push_back(std::move(p));
            if (!reached && keyPictures() >= keys) {
                reached = true;
                end = std::min(end, std::chrono::steady_clock::now() + std::chrono::milliseconds(300));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    s.Start();
    collect(1);
    EXPECT_EQ(keyPictures(), 1);
    s.SendIntra();
    collect(2);
    s.Stop();
    for (Sent &p : cap.take())
        if (p.bytes[0] == msg::kSharingStream)
            data.push_back(std::move(p));
    EXPECT_EQ(keyPictures(), 2);
    cap.item.pictures.clear();
    for (const Sent &p : data)
        EXPECT_EQ(read_png(p.bytes.data(), int(p.bytes.size())), 0);
    ASSERT_FALSE(cap.item.pictures.empty());
    const Picture &seen = cap.item.pictures.back();
    ASSERT_EQ(seen.width, kWidth);
    ASSERT_EQ(seen.height, kHeight);
    EXPECT_LT(lumaError(seen, 3, 0, 0, kWidth, kHeight), 12.0);
}

TEST_F(RemoteX, AWindowOverTheSharedOneLeavesNoneOfItsPixels)
{
    // Another client's window over the middle of the shared one.
    constexpr int cx = 50, cy = 40, cw = 100, ch = 70, coverSeed = 37;
    FakeApp other;
    x.create(kLeft + cx, kTop + cy, cw, ch, other.pid, "Private", coverSeed);
    // The screen, and so the desktop share, shows the window in front.
    const QImage screen = desktopImage();
    ASSERT_EQ(screen.pixel(kLeft + cx + 7, kTop + cy + 5) & 0xffffffu, TestXClient::pattern(coverSeed, 7, 5));

    Capture cap;
    ScopedFront front;
    InitRecvPng();
    s.Start();
    // The viewer's side: every packet decoded as it comes, until a picture shows.
    for (int i = 0; i < 1000 && cap.item.pictures.empty(); ++i) {
        for (const Sent &p : cap.take())
            if (p.bytes[0] == msg::kSharingStream)
                read_png(p.bytes.data(), int(p.bytes.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    s.Stop();
    ASSERT_FALSE(cap.item.pictures.empty());
    const Picture &seen = cap.item.pictures.front();
    ASSERT_EQ(seen.width, kWidth);
    ASSERT_EQ(seen.height, kHeight);
    EXPECT_LT(lumaError(seen, 3, 0, 0, kWidth, kHeight), 12.0);
    EXPECT_LT(lumaError(seen, 3, cx, cy, cw, ch), 12.0) << "the covered part is the shared window's own";
    EXPECT_GT(lumaError(seen, coverSeed, cx, cy, cw, ch), 30.0) << "the covered part shows the other window";
}

TEST_F(RemoteX, TheOwnViewOfTheDesktopShowsTheProgramsWindowsGreyWhatGoesOutShowsThem)
{
    // A window of this process, as the program's own window lies on the desktop.
    constexpr int ox = 40, oy = 30, ow = 80, oh = 60, ownSeed = 11;
    x.create(kLeft + ox, kTop + oy, ow, oh, long(getpid()), "Brevonix", ownSeed);
    s.RefreshWindowList();
    const uint64_t desktop = s.GetWindowList().value(0);
    s.SetShared(uint64_t(app.pid), false, true);
    s.SetShared(desktop, true, true);
    Capture cap;
    ScopedFront front;
    InitRecvPng();
    s.Refresh(1);
    ASSERT_EQ(cap.item.pictures.size(), 1u);
    const Picture own = cap.item.pictures.front();
    // The luma of a part of a desktop picture, as a picture of its own.
    auto part = [](const Picture &p, int px, int py, int w, int h) {
        Picture out{std::vector<uint8_t>(size_t(w) * h * 3 / 2), w, h};
        for (int yy = 0; yy < h; ++yy)
            std::memcpy(&out.i420[size_t(yy) * w], &p.i420[size_t(py + yy) * p.width + px], size_t(w));
        return out;
    };
    const Picture grey = part(own, kLeft + ox, kTop + oy, ow, oh);
    EXPECT_EQ(*std::min_element(grey.i420.begin(), grey.i420.begin() + ow * oh), 90);
    EXPECT_EQ(*std::max_element(grey.i420.begin(), grey.i420.begin() + ow * oh), 90);
    // Beside it, the shared window as it is.
    EXPECT_LT(lumaError(part(own, kLeft, kTop, ox - 2, kHeight), 3, 0, 0, ox - 2, kHeight), 12.0);

    cap.item.pictures.clear();
    for (const Sent &p : cap.take()) {
        if (p.bytes[0] == msg::kSharingStream) {
            EXPECT_EQ(read_png(p.bytes.data(), int(p.bytes.size())), 0);
        }
    }
    ASSERT_FALSE(cap.item.pictures.empty());
    EXPECT_LT(lumaError(part(cap.item.pictures.back(), kLeft + ox, kTop + oy, ow, oh), ownSeed, 0, 0, ow, oh), 12.0)
        << "members see the program's window";
}
