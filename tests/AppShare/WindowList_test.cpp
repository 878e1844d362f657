/*
 * Checks, against a live X display, which applications AppSharing lists and what it grabs from
 * their windows. Windows with known pixel patterns are drawn through TestXClient under the pids of
 * FakeApp processes, so a grabbed picture can be compared with TestXClient::pattern. The usual
 * order is to create the windows, refresh the list, mark an entry shared and then grab it, since
 * grabbing an entry that is not shared throws. The last test calls GetMacWindowScreenShot directly
 * and checks the exceptions it throws.
 */
#include "AppShare/AppSharing.h"
#include "AppShare/WindowServer.h"

#include <gtest/gtest.h>

// After gtest: the X headers define macros such as None and Bool.
#include "tests/AppShare/TestXClient.h"

namespace {

// Googletest builds a new fixture for each test, so the display lock is taken and the windows are
// destroyed anew every time.
class WindowList : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip here also keeps the test body from running, so create() never meets a null
        // display.
        if (!x.ok() || !windowServerAvailable())
            GTEST_SKIP() << "needs an X display of depth 24";
    }
    TestXClient x;
};

// Gives the index of the first entry with this caption, or -1. The desktop holds index 0, so
// callers expect a result above 0.
int indexOfCaption(AppSharing &s, const std::string &caption)
{
    for (uint64_t id : s.GetWindowList())
        if (s.GetCaption(id) == caption)
            return s.GetIndex(id);
    return -1;
}

} // namespace

TEST_F(WindowList, OneEntryPerApplicationDesktopFirstDeniedNamesLeftOut)
{
    FakeApp app, dock, self;
    // Three windows under one pid must still give a single entry.
    for (int i = 0; i < 3; ++i)
        x.create(50 + 30 * i, 60 + 20 * i, 80, 60, app.pid, "Painter", uint32_t(i));
    x.create(500, 500, 40, 40, dock.pid, "Dock", 9);
    // This pid belongs to a child process, not to the test program, so it is the name that sets
    // the entry apart.
    x.create(600, 500, 40, 40, self.pid, "Brevonix", 9);

    AppSharing s;
    s.RefreshWindowList();
    const QList<uint64_t> ids = s.GetWindowList();
    ASSERT_FALSE(ids.isEmpty());
    EXPECT_EQ(s.GetCaption(ids[0]), "Desktop");
    EXPECT_EQ(ids[0], desktopWindowId());
    EXPECT_EQ(ids.count(uint64_t(app.pid)), 1);
    EXPECT_EQ(s.GetCaption(uint64_t(app.pid)), "Painter");
    EXPECT_EQ(s.GetIndex(uint64_t(dock.pid)), -1);
    EXPECT_EQ(s.GetIndex(uint64_t(self.pid)), -1);
    // Neutral answers for an absent id, and the one that throws.
    EXPECT_EQ(s.GetCaption(4242424242u), "");
    EXPECT_FALSE(s.isShareWindow(4242424242u));
    EXPECT_THROW(s.GetAppWindow(4242424242u), KorvanException);
}

TEST_F(WindowList, RefreshKeepsSharingOfRunningAppsAndDropsQuitOnes)
{
    FakeApp stays, quits;
    x.create(100, 300, 60, 60, stays.pid, "Stays", 1);
    const Window gone = x.create(200, 300, 60, 60, quits.pid, "Quits", 2);
    AppSharing s;
    s.RefreshWindowList();
    s.SetShared(uint64_t(stays.pid), true, true);
    s.SetShared(uint64_t(quits.pid), true, true);
    // The process lives on until the test ends; losing its only window is enough to drop the entry
    // and its shared mark.
    x.destroy(gone);
    s.RefreshWindowList();
    EXPECT_TRUE(s.isShareWindow(uint64_t(stays.pid)));
    EXPECT_EQ(s.GetIndex(uint64_t(quits.pid)), -1);
    EXPECT_EQ(s.GetSharedWindows(), QList<uint64_t>{uint64_t(stays.pid)});
    EXPECT_GT(indexOfCaption(s, "Stays"), 0);
}

TEST_F(WindowList, CaptureComposesDialogsInsideTheMainWindowPixelExactly)
{
    FakeApp app;
    // Front to back: the dialog, the sticking-out window, the main window.
    x.create(300, 200, 200, 120, app.pid, "Composer", 1);
    // Each create() maps its window on top, so the last one made is in front. This one spans x 480
    // to 539 and y 180 to 239, crossing the main window's top and right edges.
    x.create(480, 180, 60, 60, app.pid, "Composer", 3);
    x.create(340, 230, 50, 40, app.pid, "Composer", 2);
    AppSharing s;
    s.RefreshWindowList();
    s.ShareWindow(uint64_t(app.pid));
    s.GrabWindow(uint64_t(app.pid));
    const QImage img = s.grabbedPicture();
    const GrabRect r = s.grabRect();
    EXPECT_EQ(r.left, 300);
    EXPECT_EQ(r.top, 200);
    // The edges are inclusive: 300 + 200 - 1 = 499, and 200 + 120 - 1 = 319.
    EXPECT_EQ(r.right, 499);
    EXPECT_EQ(r.bottom, 319);
    ASSERT_EQ(img.size(), QSize(200, 120));
    int wrong = 0;
    for (int y = 0; y < 120; ++y)
        for (int xx = 0; xx < 200; ++xx) {
            // The dialog in the picture's coordinates: 340 - 300 = 40 and 230 - 200 = 30, for 50
            // by 40 pixels.
            const bool inDialog = xx >= 40 && xx < 90 && y >= 30 && y < 70;
            const uint32_t want = inDialog ? TestXClient::pattern(2, xx - 40, y - 30) : TestXClient::pattern(1, xx, y);
            // The window sticking out is not painted, even where it covers the screen.
            if (xx >= 180 && y < 40)
                continue;
            wrong += (img.pixel(xx, y) & 0xffffff) != want;
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(s.WindowHasFocus(uint64_t(app.pid)));
}

TEST_F(WindowList, OddSizesAreCutAndTheDesktopIsGrabbedWhole)
{
    FakeApp app;
    x.create(700, 400, 101, 77, app.pid, "Odd", 4);
    AppSharing s;
    s.RefreshWindowList();
    s.SetShared(uint64_t(app.pid), true, true);
    s.GrabWindow(uint64_t(app.pid));
    EXPECT_EQ(s.grabbedPicture().size(), QSize(100, 76));
    // The last pixel kept still has its own coordinates, so the cut took the right column and the
    // bottom row.
    EXPECT_EQ(s.grabbedPicture().pixel(99, 75) & 0xffffff, TestXClient::pattern(4, 99, 75));

    const uint64_t desktop = s.GetWindowList().value(0);
    EXPECT_THROW(s.GrabWindow(desktop), KorvanException); // not shared
    s.SetShared(desktop, true, true);
    s.GrabWindow(desktop);
    const QImage d = s.grabbedPicture();
    EXPECT_EQ(s.grabRect().right, d.width() - 1);
    // The window starts at (700, 400), so screen pixel (710, 420) is its pixel (10, 20).
    EXPECT_EQ(d.pixel(710, 420) & 0xffffff, TestXClient::pattern(4, 10, 20));
    EXPECT_TRUE(s.WindowHasFocus(desktop));
}

// What was set up to capture a window goes with the window: a new window
// that gets the id of a destroyed one, captured before, is captured anew.
TEST_F(WindowList, ANewWindowWithTheIdOfACapturedOneIsCapturedAnew)
{
    FakeApp app;
    AppSharing s;
    // The same AppSharing serves every round, so a picture left from the old window would show.
    // The seed tells them apart: at x = 63 the red byte is 169 for seed 6 and 209 for seed 7.
    auto grab = [&](uint32_t seed) {
        s.RefreshWindowList();
        s.SetShared(uint64_t(app.pid), true, true);
        s.GrabWindow(uint64_t(app.pid));
        const QImage img = s.grabbedPicture();
        return img.size() == QSize(64, 48) && (img.pixel(63, 47) & 0xffffff) == TestXClient::pattern(seed, 63, 47);
    };
    // Another client of the display may take the freed slot first: then the
    // new window is captured as a first one and the next reopen tries again.
    Window previous = x.create(120, 140, 64, 48, app.pid, "Reused", 6);
    EXPECT_TRUE(grab(6));
    for (uint32_t seed = 7; seed < 12; ++seed) {
        x.reopen();
        const Window w = x.create(120, 140, 64, 48, app.pid, "Reused", seed);
        bool captured = false;
        try {
            captured = grab(seed);
        } catch (const KorvanException &e) {
            ADD_FAILURE() << e.what();
        }
        EXPECT_TRUE(captured);
        // Only a repeated id puts the case to the test; otherwise the next round compares with the
        // newest window.
        if (w == previous)
            return;
        previous = w;
    }
    GTEST_SKIP() << "the server never gave a window's id out again";
}

TEST_F(WindowList, AWindowThatNamesNoProcessIsListedSharedAndGrabbedUnderAnIdNoProcessTakes)
{
    // Pid 0 leaves _NET_WM_PID unset, so the entry's id is built from the window id instead.
    const Window w = x.create(150, 450, 90, 70, 0, "Oldtimer", 6);
    AppSharing s;
    s.RefreshWindowList();
    const int index = indexOfCaption(s, "Oldtimer");
    ASSERT_GT(index, 0);
    const uint64_t id = s.GetWindowList().value(index);
    EXPECT_EQ(id, uint64_t(kWindowOwnerBase) + w);
    // Neither the desktop's id nor this one can be a process id.
    EXPECT_GE(s.GetWindowList().value(0), uint64_t(kWindowOwnerBase));
    s.ShareWindow(id);
    s.GrabWindow(id);
    const QImage img = s.grabbedPicture();
    ASSERT_EQ(img.size(), QSize(90, 70));
    EXPECT_EQ(img.pixel(45, 35) & 0xffffff, TestXClient::pattern(6, 45, 35));
    EXPECT_EQ(s.grabRect().left, 150);
    EXPECT_TRUE(s.WindowHasFocus(id));
}

TEST_F(WindowList, ApplicationWithoutCapturableWindowsFailsWithUnshare)
{
    // A y of -1 creates no window at all, which gives the shorter text. The other two have a
    // window that is filtered out: one lies at the screen's top edge, one is never mapped. Texts
    // are compared exactly, spelling included.
    struct Case {
        const char *name;
        int y;
        bool map;
        const char *text;
    } cases[] = {
        {"TopRow", 0, true, "Windowlist is empty after removing icons/invisble windows"},
        {"Hidden", 100, false, "Windowlist is empty after removing icons/invisble windows"},
        {"NoWindows", -1, true, "Windowlist is empty"},
    };
    for (const Case &c : cases) {
        // A new process per case keeps the windows of earlier cases, which stay until the fixture
        // goes, from counting here.
        FakeApp app;
        if (c.y >= 0)
            x.create(800, c.y, 50, 20, app.pid, c.name, 5, c.map);
        GrabRect r;
        try {
            GetMacWindowScreenShot(app.pid, r);
            ADD_FAILURE() << c.name;
        } catch (const KorvanException &e) {
            EXPECT_EQ(e.code(), "unshare") << c.name;
            EXPECT_STREQ(e.what(), c.text) << c.name;
        }
    }
}
