// The front's sharing operations: remote input records only while control is
// granted (the Control and Meta exchange, the delete character, repeated
// moves, the three buttons), control moved from one member to another, and
// the sharing check that fills the application list and ends the share
// state once nothing is shared.

#include "FrontFixture.h"

#include "AppShare/AppListModel.h"
#include "AppShare/AppSharing.h"
#include "AppShare/SharingPackets.h"
#include "AppShare/WindowServer.h"
#include "engine/BaseTCP.h"
#include "engine/enet/enet.h"
#include "video/VideoMessages.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace fronttest;

namespace {

class Sharing : public FrontFixture
{
protected:
    void SetUp() override
    {
        FrontFixture::SetUp();
        video::VideoSenders s;
        s.toAll = [this](const uint8_t *m, int length, int, bool) {
            sharing::ControlRecord r;
            if (sharing::readControl(m, length, &r))
                records.push_back({r.kind, r.x, int(r.y)});
            return 0;
        };
        previous = video::setVideoSenders(s);
    }
    void TearDown() override
    {
        video::setVideoSenders(previous);
        FrontFixture::TearDown();
    }
    std::vector<std::array<int, 3>> records;
    video::VideoSenders previous;
};

} // namespace

TEST_F(Sharing, RemoteInputOnlyWithControl)
{
    CMyKorvan &f = make();
    f.slot_sendAppShareKey(Qt::Key_A, "a", false);
    f.slot_sendAppShareMousePressed(1, 0, 5, 5);
    EXPECT_TRUE(records.empty());
    f.setIsAppCtrl(true);
    f.slot_sendAppShareKey(Qt::Key_A, "a", false);
    f.slot_sendAppShareKey(Qt::Key_A, "a", true);
    f.slot_sendAppShareKey(Qt::Key_Control, "", false);
    f.slot_sendAppShareKey(Qt::Key_Meta, "", true);
    f.slot_sendAppShareKey(Qt::Key_Backspace, QString(QChar(127)), false);
    f.slot_sendAppShareMouseMoved(0, 0, 7, 9);
    f.slot_sendAppShareMouseMoved(0, 0, 7, 9);
    f.slot_sendAppShareMouseMoved(0, 0, 8, 9);
    for (int button : {1, 2, 4, 8}) {
        f.slot_sendAppShareMousePressed(button, 0, 1, 2);
        f.slot_sendAppShareMouseReleased(button, 0, 1, 2);
    }
    f.slot_sendAppShareMouseWheel(0, 0, -120, 240);
    const std::vector<std::array<int, 3>> expected = {
        {2, Qt::Key_A, 'a'}, {1, Qt::Key_A, 'a'}, {2, Qt::Key_Meta, 0}, {1, Qt::Key_Control, 0},
        {2, Qt::Key_Backspace, 8}, {3, 7, 9}, {3, 8, 9}, {4, 1, 2}, {5, 1, 2}, {6, 1, 2}, {7, 1, 2},
        {8, 1, 2}, {9, 1, 2}, {15, -120, 240},
    };
    ASSERT_EQ(records.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(records[i], expected[i]) << "record " << i;
}

// Control goes only to a member with a direct link: without one the user is
// told why, and nothing changes.
TEST_F(Sharing, ControlMovesFromOneMemberToAnother)
{
    CMyKorvan &f = make();
    ParticipantListModel *p = f.participants();
    const char *bob = "Bob/bob@example.org", *cy = "Cy/cy@example.org";
    clr_numlist(kOwn);
    ASSERT_EQ(set_cname(bob), 1);
    ASSERT_EQ(set_cname("Al/al@example.org"), 2);
    ASSERT_EQ(set_cname(cy), 3);
    p->addParticipant(1, bob);
    p->addParticipant(3, cy);
    spin();
    f.slot_enableAppCtrl(1);
    spin();
    EXPECT_FALSE(p->getAppCtrlState(1));
    ASSERT_EQ(shell.log.entries().size(), 1u);
    EXPECT_EQ(shell.log.entries()[0].rfind("popup Control not given | Bob has no direct connection to you.", 0), 0u)
        << shell.log.entries()[0];
    ENetPeer links[2] = {};
    for (int i = 0; i < 2; ++i) {
        links[i].state = ENET_PEER_STATE_CONNECTED;
        BaseTCP::setLinkId(&links[i], crc_of_num(i == 0 ? 1 : 3));
    }
    enterCriticalSection();
    link_peer[1] = &links[0];
    link_peer[3] = &links[1];
    leaveCriticalSection();
    f.slot_enableAppCtrl(1);
    spin();
    EXPECT_TRUE(p->getAppCtrlState(1));
    f.slot_enableAppCtrl(3);
    spin();
    EXPECT_FALSE(p->getAppCtrlState(1));
    EXPECT_TRUE(p->getAppCtrlState(3));
    f.slot_disableAppCtrl(3);
    spin();
    EXPECT_FALSE(p->getAppCtrlState(3));
    // Without sharing rights nothing changes.
    moderator = 0;
    f.slot_enableAppCtrl(1);
    spin();
    EXPECT_FALSE(p->getAppCtrlState(1));
    enterCriticalSection();
    link_peer[1] = link_peer[3] = nullptr;
    leaveCriticalSection();
    clr_numlist(kOwn);
}

TEST_F(Sharing, CheckFillsTheListAndEndsTheShareState)
{
    CMyKorvan &f = make();
    m_korvan = &f; // as the view manager installs it
    AppListModel list;
    app_list = &list;
    f.setIsShare(true);
    f.slot_checkAppShare();
    ASSERT_TRUE(spinUntil([&] { return !f.listingWindows(); }));
    const QList<uint64_t> windows = appSharing()->GetWindowList();
    EXPECT_EQ(list.rowCount(), windows.size());
    if (!windows.isEmpty()) {
        EXPECT_EQ(list.data(list.index(0), AppListModel::NameRole).toString(), "Desktop");
    }
    EXPECT_FALSE(f.isShareState()) << "nothing is shared";
    // While a file plays the share state stays.
    f.setIsShare(true);
    f.setIsVideoplay(true);
    f.slot_checkAppShare();
    ASSERT_TRUE(spinUntil([&] { return !f.listingWindows(); }));
    EXPECT_TRUE(f.isShareState());
    f.setIsVideoplay(false);
    // Viewers get no list.
    moderator = -1;
    list.clear();
    f.slot_checkAppShare();
    EXPECT_FALSE(f.listingWindows());
    EXPECT_EQ(list.rowCount(), 0);
    app_list = nullptr;
    m_korvan = nullptr;
}

namespace {

// A window server that answers only when the test lets it.
std::atomic<bool> g_answer{false}, g_answered{false};
void slowLister(AppSharing *sharing)
{
    for (int i = 0; i < 500 && !g_answer; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    sharing->Add("Painter", 4242, false);
    g_answered = true;
}

} // namespace

// The list opens with the desktop at once, while the window server is still
// asked for the applications; they follow when it answers. A check asked for
// meanwhile lists again after it.
TEST_F(Sharing, TheDesktopShowsAtOnceTheApplicationsWhenTheWindowServerAnswers)
{
    if (!windowServerAvailable())
        GTEST_SKIP() << "needs an X display";
    CMyKorvan &f = make();
    m_korvan = &f;
    AppListModel list;
    app_list = &list;
    auto name = [&](int row) { return list.data(list.index(row), AppListModel::NameRole).toString(); };
    const AppSharing::ApplicationLister platform = appSharing()->setApplicationLister(slowLister);
    g_answer = g_answered = false;

    f.slot_checkAppShare();
    EXPECT_FALSE(g_answered) << "the check waited for the window server";
    ASSERT_GE(list.rowCount(), 1);
    EXPECT_EQ(name(0), "Desktop");
    f.slot_checkAppShare();
    g_answer = true;
    ASSERT_TRUE(spinUntil([&] { return !f.listingWindows(); }));
    ASSERT_EQ(list.rowCount(), 2);
    EXPECT_EQ(name(0), "Desktop");
    EXPECT_EQ(name(1), "Painter");

    appSharing()->setApplicationLister(platform);
    appSharing()->RefreshWindowList();
    app_list = nullptr;
    m_korvan = nullptr;
}
