// The front's state, event forwarding, video windows, quality text and the
// call, membership, server and moderation handlers, driven through the
// engine's event interface as the engine raises it.

#include "FrontFixture.h"

#include "PopUpCallback.h"
#include "engine/SignalAND.h"
#include "engine/services/MediaDrops.h"

#include <QSignalSpy>

#include "engine/enet/enet.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace fronttest;

namespace {

using Front = FrontFixture;

// Role 4 starts with both own states at SEND, while 3 and -1 start at HAND. The participant model
// must hold exactly one row straight after construction, the user's own, and that row must carry
// the same audio state as the front itself.
TEST_F(Front, OwnStatesAfterConstructionFollowTheRoleLevel)
{
    struct Case {
        int role;
        CMyKorvan::AVState state;
    } cases[] = {{4, CMyKorvan::AV_STATE_SEND}, {3, CMyKorvan::AV_STATE_HAND}, {-1, CMyKorvan::AV_STATE_HAND}};
    for (const Case &c : cases) {
        CMyKorvan &f = make(c.role);
        EXPECT_EQ(f.ownAudioState(), c.state) << c.role;
        EXPECT_EQ(f.ownVideoState(), c.state) << c.role;
        EXPECT_EQ(f.participants()->rowCount(), 1);
        EXPECT_EQ(f.participants()->getAudioState(0), c.state);
        EXPECT_EQ(f.nameMail(), QString::fromUtf8(kOwn));
    }
}

// The spies count emissions, not calls. The lock is set three times but changes twice, from false
// to true and back, so two signals are due; the repeated "a" gives one. The play time is the
// exception the last pair pins down: 1.5 set twice gives two signals.
TEST_F(Front, SettersEmitOnlyOnChange)
{
    CMyKorvan &f = make();
    QSignalSpy locked(&f, &CMyKorvan::isLockedChanged);
    QSignalSpy info(&f, &CMyKorvan::infoChanged);
    QSignalSpy time(&f, &CMyKorvan::videoplayTimeChanged);
    f.setIsLocked(true);
    f.setIsLocked(true);
    f.setIsLocked(false);
    f.setInfo("a");
    f.setInfo("a");
    f.setVideoplayTime(1.5);
    f.setVideoplayTime(1.5); // the play time always reports
    EXPECT_EQ(locked.count(), 2);
    EXPECT_EQ(info.count(), 1);
    EXPECT_EQ(time.count(), 2);
}

// A QSignalSpy records in the thread that emits. The worker has ended by the first check, so a
// count of 0 there proves that the setter passed the text on instead of emitting from the worker.
// The signals appear once spin() lets the GUI thread work, with "one" before "two".
TEST_F(Front, TextsSetOffTheGuiThreadArriveThereInOrder)
{
    CMyKorvan &f = make();
    QSignalSpy spy(&f, &CMyKorvan::qualityInfoChanged);
    std::thread([&] {
        f.setQualityInfo("one");
        f.setQualityInfo("two");
    }).join();
    EXPECT_EQ(spy.count(), 0);
    spin();
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy[1][0].toString(), "two");
    EXPECT_EQ(f.qualityInfo(), "two");
}

// Three membership events come from a worker and one lock event from the GUI thread. None may show
// an effect before spin(), whichever thread raised it, because the engine may raise events at a
// point where the front must not act at once.
TEST_F(Front, EventsAreHandledLaterOnTheGuiThreadInTheirOrder)
{
    CMyKorvan &f = make();
    QSignalSpy ended(&f, &CMyKorvan::callCreationEnded);
    QSignalSpy inCall(&f, &CMyKorvan::inCallStateChanged);
    // The log is checked relative to this count, so lines it already holds do not disturb the
    // test.
    const int rows = logRows();
    std::thread([&] {
        f.event_new_participant("Bob Roe/bob@example.org", 1, 1, true);
        f.event_new_participant("Eve Poe/eve@example.org", 0, 2, true);
        f.event_leave_conference("Bob Roe/bob@example.org", 1);
    }).join();
    f.event_lock(true); // raised on the GUI thread: still not handled at once
    EXPECT_EQ(ended.count(), 0);
    EXPECT_FALSE(f.isLocked());
    spin();
    // One signal is due for each of the three membership events, two joins and a leave. The
    // in-call state changes once, since Eve is still there after Bob has left.
    EXPECT_EQ(ended.count(), 3);
    EXPECT_EQ(inCall.count(), 1);
    EXPECT_TRUE(f.isLocked());
    // Bob's row can be gone only if his leave was handled after his join. In the reverse order the
    // leave would find nothing and the later join would put him back in the list.
    EXPECT_EQ(f.participants()->getParticipantList(), QStringList({kOwn, "Eve Poe/eve@example.org"}));
    // The two joins write one line each, with reason 1 giving the call line and reason 0 the
    // joined line. The leave with reason 1 adds none.
    ASSERT_EQ(logRows(), rows + 2);
    EXPECT_EQ(logData(rows, MessageLogModel::TextRole).toString(), "Call to %1");
    EXPECT_EQ(logData(rows, MessageLogModel::IsOwnRole).toBool(), true);
    EXPECT_EQ(logData(rows + 1, MessageLogModel::TextRole).toString(), "%1 joined the conference");
}

// The event names its sender by slot number, so Bob must be entered with set_cname() first; he
// gets slot 1. Of the seven bytes the three before the first zero count, and "cd" must not show up
// in the log. The remaining "<b>" is stored escaped, as text and not as bold type.
TEST_F(Front, DatagramTextEndsAtItsFirstZeroByteAndCarriesNoMarkup)
{
    CMyKorvan &f = make();
    set_cname("Bob Roe/bob@example.org");
    const unsigned char data[] = {'<', 'b', '>', 0, 'c', 'd', 0};
    const int rows = logRows();
    f.event_new_datagram(1, data, 0);
    spin();
    ASSERT_EQ(logRows(), rows + 1);
    EXPECT_EQ(logData(rows, MessageLogModel::TextRole).toString(),
              "<span style='white-space:pre-wrap'>&lt;b&gt;</span>");
    EXPECT_EQ(logData(rows, MessageLogModel::FromRole).toString(), "Bob Roe/bob@example.org");
    EXPECT_EQ(logData(rows, MessageLogModel::ToRole).toString(), QString::fromUtf8(kOwn));
}

// Nine members with two streams each ask for eighteen windows while items 1 to 16 exist. A stream
// gets the next free number on its first request and the same number when it asks again.
TEST_F(Front, VideoWindowsKeepTheirSlotAndRunOutAtSixteen)
{
    CMyKorvan &f = make();
    for (int i = 1; i <= 16; ++i)
        items.items[i].exists = true;
    std::vector<std::string> names;
    for (int i = 0; i < 9; ++i) {
        names.push_back("M" + std::to_string(i) + "/m" + std::to_string(i) + "@example.org");
        set_cname(names.back().c_str());
    }
    int answer = 0;
    // The GUI thread sits in join() while the worker asks. The answer must therefore come without
    // help from the GUI thread's event loop; a request that waited for that loop would hang here.
    std::thread([&] { answer = f.get_video_window(names[0].c_str(), 64, 48, 0); }).join();
    EXPECT_EQ(answer, 1);
    const auto &item = items.items[1];
    EXPECT_EQ(item.num, 1);
    EXPECT_EQ(item.name, QString::fromStdString(names[0]));
    EXPECT_TRUE(item.hasVideo);
    EXPECT_EQ(item.width, 64);
    // A new window starts with a plain picture: a high Y with U and V close to the neutral 128
    // gives a light grey.
    EXPECT_EQ(item.y, 222);
    EXPECT_EQ(item.u, 126);
    EXPECT_EQ(item.v, 129);
    EXPECT_EQ(f.get_video_window(names[0].c_str(), 64, 48, 0), 1); // the same item, grey again
    EXPECT_EQ(item.pictures, 2);
    int next = 2;
    // Stream 0 of M0 already holds slot 1 and is skipped. The others follow in order: M0's stream
    // 1 gets 2, M1 gets 3 and 4, and so on until M7 gets 15 and 16. The loop stops there, before
    // M8 asks.
    for (size_t i = 0; i < names.size(); ++i)
        for (int stream = 0; stream < 2; ++stream)
            if ((i != 0 || stream != 0) && next <= 16) {
                EXPECT_EQ(f.get_video_window(names[i].c_str(), 32, 32, stream), next);
                ++next;
            }
    // Eighteen streams asked for, sixteen slots: the rest get none.
    EXPECT_EQ(f.get_video_window(names[8].c_str(), 32, 32, 1), 0);
    // A stream whose item is missing gets none either.
    clr_videolist();
    // With the list cleared, this stream would be given slot 1 again. Taking away that slot's item
    // makes the request fail for want of an item, although slots are free.
    items.items[1].exists = false;
    EXPECT_EQ(f.get_video_window(names[0].c_str(), 32, 32, 0), 0);
}

// The table gives two ways to be filled. With "use Tarvel" at 1, role 3 gets placeholders whether
// or not a slot is in use, and role -1 gets none. With it at 0 the camera name decides: the one
// accepted name must match in full, since the longer name that begins with it is refused, and no
// slot may be in use.
TEST_F(Front, PlaceholdersOnlyWhereAllowed)
{
    struct Case {
        int role;
        int tarvel;
        const char *camera;
        bool slotInUse;
        bool filled;
    } cases[] = {
        {3, 1, "", false, true},
        {3, 1, "", true, true},
        {-1, 1, "", false, false},
        {3, 0, "Quadrel", false, true},
        {3, 0, "Quadrel", true, false},
        {3, 0, "Other", false, false},
        {3, 0, "Quadrel Veltrana", false, false},
    };
    for (const Case &c : cases) {
        CMyKorvan &f = make(c.role);
        services.settingsDouble.set("use Tarvel", c.tarvel);
        services.settingsDouble.set("Video Capture", c.camera);
        services.settingsDouble.set("Video Size", "800x480");
        clr_videolist();
        if (c.slotInUse)
            set_video(5, 0);
        // The shell asks for three empty frames, which covers items 1 to 3. Item 2 is taken by a
        // member, so 1 and 3 are the ones to be filled.
        shell.emptyFrames = 3;
        // The recorded picture counts would add up from case to case, so the items are reset
        // before each one.
        for (auto &it : items.items)
            it = RecordingItems::Item{};
        for (int i = 1; i <= 3; ++i)
            items.items[i].exists = true;
        items.items[2].hasVideo = true; // a member's picture stays
        f.enableEmptyVideos();
        EXPECT_EQ(items.items[1].pictures, c.filled ? 1 : 0) << c.role << c.tarvel << c.camera;
        EXPECT_EQ(items.items[2].pictures, 0);
        if (c.filled) {
            // A placeholder belongs to nobody, so it carries the number -1 and a name with both
            // parts blank. Its size is about two thirds of the configured 800x480: 320 is exact,
            // and 532 lies just under 533.3.
            EXPECT_EQ(items.items[3].num, -1);
            EXPECT_EQ(items.items[3].name, " /");
            EXPECT_EQ(items.items[3].width, 532);
            EXPECT_EQ(items.items[3].height, 320);
        }
    }
    int w = 0, h = 0;
    // With 720 as the argument the configured 800x480 comes back unreduced, unlike the 532x320 of
    // the filled items above.
    CMyKorvan::placeholderSize(720, &w, &h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 480);
}

// The requested size is 480x288 throughout. Two camera names replace it with wide formats,
// 1920x384 and 1280x256, while the second preview keeps the requested size and goes to the
// application item with number -1. Role -1 or an encoder error of 16 leaves the item untouched,
// which shows as a size of 0.
TEST_F(Front, OwnPreviewsGetTheirItemAndSize)
{
    struct Case {
        int role;
        const char *device;
        bool second;
        int encoderError;
        int width, height; // 0: the item is left alone
    } cases[] = {
        {3, "Cam", false, 0, 480, 288},        {3, "Quadrel", false, 0, 1920, 384},
        {3, "Quadrel Veltrana", false, 0, 1280, 256}, {3, "Quadrel 2", true, 0, 480, 288},
        {-1, "Cam", false, 0, 0, 0},           {3, "Cam", false, 16, 0, 0},
    };
    for (const Case &c : cases) {
        CMyKorvan &f = make(c.role);
        services.encoderError = c.encoderError;
        for (auto &it : items.items)
            it = RecordingItems::Item{};
        items.items[0].exists = true;
        items.items[IVideoItems::kAppItem].exists = true;
        f.start_preview_video(480, 288, c.device, c.second);
        const auto &item = items.items[c.second ? IVideoItems::kAppItem : 0];
        EXPECT_EQ(item.width, c.width) << c.device << c.role << c.encoderError;
        EXPECT_EQ(item.height, c.height);
        if (c.width) {
            EXPECT_TRUE(item.hasVideo);
            EXPECT_EQ(item.name, QString::fromUtf8(kOwn));
            EXPECT_EQ(item.num, c.second ? -1 : 0);
        }
        // Stopping twice, and stopping where no preview was started, has to be harmless, so both
        // run for each row of the table.
        f.stop_preview_video(c.second);
        f.stop_preview_video(c.second);
    }
    services.encoderError = 0;
    // Stopping the camera preview clears its item.
    CMyKorvan &f = make();
    items.items[0] = RecordingItems::Item{};
    items.items[0].exists = true;
    f.start_preview_video(480, 288, "Cam", false);
    f.stop_preview_video(false);
    EXPECT_FALSE(items.items[0].hasVideo);
    EXPECT_EQ(items.items[0].name, "");
    EXPECT_EQ(items.items[0].num, -1);
    // The conference view starts the camera preview only when it shows.
    services.settingsDouble.set("Video Size", "640x360");
    f.korvanViewCreated();
    // The one picture counted here is from the preview started above. A higher count would mean
    // that the hidden view had started the camera.
    EXPECT_EQ(items.items[0].pictures, 1);
    shell.visible = true;
    f.korvanViewCreated();
    // The width now comes from the "Video Size" setting of 640x360 and no longer from the 480
    // passed in before.
    EXPECT_EQ(items.items[0].width, 640);
}

// The gate reports when an input changes. The first input1(true) gives false, because input2 is
// still false, and its repetition gives nothing. input2(true) then gives true, and taking input1
// back gives false again, which makes three outputs in total.
TEST_F(Front, GateFiresOnceBothInputsAreTrue)
{
    SignalAND gate(nullptr, false);
    QSignalSpy out(&gate, &SignalAND::output), yes(&gate, &SignalAND::outputIsTrue),
        no(&gate, &SignalAND::outputIsFalse);
    gate.input1(true);
    gate.input1(true);
    EXPECT_EQ(no.count(), 1);
    EXPECT_EQ(out.count(), 1);
    EXPECT_FALSE(out[0][0].toBool());
    gate.input2(true);
    EXPECT_EQ(yes.count(), 1);
    EXPECT_TRUE(out[1][0].toBool());
    gate.input1(false);
    EXPECT_EQ(no.count(), 2);
    EXPECT_FALSE(out[2][0].toBool());
    EXPECT_EQ(out.count(), 3);

    // The second argument makes the gate a one-shot that asks for its own deletion after it has
    // fired. The inputs arrive in the opposite order here, to show that the order does not matter.
    QPointer<SignalAND> once = new SignalAND(nullptr, true);
    bool called = false;
    QObject::connect(once, &SignalAND::outputIsTrue, [&] { called = true; });
    once->input2(true);
    once->input1(true);
    EXPECT_TRUE(called);
    // A deleteLater() takes effect only when its event is delivered. No event loop runs at this
    // point, so the test delivers the pending deletions itself; the same is done for the pop-up
    // callback further down.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(once.isNull());
}

// The share is what the loss leaves over, in percent: a loss of 0.05 gives 95. A loss above 1 must
// not turn negative, so 3.0 gives 0% and not -200%.
TEST_F(Front, QualityTextShowsDeliveredShareAndRoundTrip)
{
    struct Case {
        int rtt;
        float loss;
        const char *text;
    } cases[] = {{45, 0.0f, "100% 45ms"}, {45, 0.05f, "95% 45ms"}, {7, 1.0f, "0% 7ms"}, {0, 3.0f, "0% 0ms"}};
    CMyKorvan &f = make();
    for (const Case &c : cases) {
        EXPECT_EQ(CMyKorvan::qualityText(c.rtt, c.loss), c.text);
        // On the GUI thread the report takes effect at once, so no spin() is needed before the
        // check.
        f.StatistikUpdate(c.rtt, c.loss);
        EXPECT_EQ(f.qualityInfo(), c.text);
    }
}

TEST_F(Front, QualityReportsNeverWaitForTheNetworkMutex)
{
    // The transport reports with the network mutex held.
    CMyKorvan &f = make();
    // The test thread takes the mutex and the reporter runs in another thread, so a report that
    // asked for the mutex would block. The loop gives it up to 200 times 10 ms, two seconds, to
    // finish.
    enterCriticalSection();
    std::atomic<bool> done{false};
    std::thread reporter([&] {
        f.StatistikUpdate(45, 0.0f);
        done = true;
    });
    for (int i = 0; i < 200 && !done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The result is noted before the mutex is released, because a blocked reporter would finish
    // right after that and hide the failure. The join has to come after the release, or a failing
    // test would hang instead of reporting.
    const bool finished = done;
    leaveCriticalSection();
    reporter.join();
    EXPECT_TRUE(finished);
    spin();
    EXPECT_EQ(f.qualityInfo(), "100% 45ms");
}

// The same invitation comes three times. Unlocked, it rings, restores the window and raises the
// signal. Locked, it does none of the first and last of these. With automatic acceptance it still
// rings, but the user is not asked, so the signal count stays at 1.
TEST_F(Front, InvitationsAreRefusedRungOrAccepted)
{
    testsupport::FakeSoundPlayer sounds;
    CMyKorvan &f = make();
    QSignalSpy invited(&f, &CMyKorvan::invited);
    f.get_invitation_acception("Bob Roe/bob@example.org");
    spin();
    EXPECT_EQ(invited.count(), 1);
    EXPECT_EQ(sounds.log.entries(), std::vector<std::string>{"sounds/ring.wav"});
    EXPECT_EQ(shell.log.entries().back(), "restore");

    sounds.log.clear();
    f.setIsLocked(true);
    f.get_invitation_acception("Bob Roe/bob@example.org");
    spin();
    EXPECT_EQ(invited.count(), 1);
    EXPECT_TRUE(sounds.log.entries().empty());

    f.setIsLocked(false);
    services.settingsDouble.set("Auto Accept Calls", true);
    f.get_invitation_acception("Bob Roe/bob@example.org");
    spin();
    EXPECT_EQ(invited.count(), 1); // accepted without asking
    EXPECT_EQ(sounds.log.entries(), std::vector<std::string>{"sounds/ring.wav"});
}

// The reason picks the line: 1 for a call made, 2 for a call received, 0 and 3 for a plain join. A
// participant who is not new gets no line, and neither does the unknown reason 7. A line from
// reason 1 counts as the user's own.
TEST_F(Front, JoinLinesDependOnKindAndNovelty)
{
    struct Case {
        int reason;
        bool neu;
        const char *line; // null: none
        bool own;
    } cases[] = {
        {1, true, "Call to %1", true},         {2, true, "Call from %1", false},
        {0, true, "%1 joined the conference", false}, {3, true, "%1 joined the conference", false},
        {2, false, nullptr, false},            {7, true, nullptr, false},
    };
    CMyKorvan &f = make();
    for (const Case &c : cases) {
        const int rows = logRows();
        f.event_new_participant("Bob Roe/bob@example.org", c.reason, 1, c.neu);
        spin();
        ASSERT_EQ(logRows(), rows + (c.line ? 1 : 0)) << c.reason << c.neu;
        if (c.line) {
            EXPECT_EQ(logData(rows, MessageLogModel::TextRole).toString(), c.line);
            EXPECT_EQ(logData(rows, MessageLogModel::ParticipantRole).toString(), "Bob Roe/bob@example.org");
            EXPECT_EQ(logData(rows, MessageLogModel::IsOwnRole).toBool(), c.own);
        }
        // Bob joins again in every case under the same number, so the model must stay at two rows:
        // the user's and his.
        EXPECT_EQ(f.participants()->rowCount(), 2); // the row is kept once
    }
    EXPECT_TRUE(f.inCall());
}

// A leave with reason -1 is a missed call and gets both a log line and a call list request; reason
// 3 gets neither. Of the failed calls, each of the six raises the signal, but just two write to
// the call list.
TEST_F(Front, MissedCallsAndRejectionsWriteCallListEntries)
{
    CMyKorvan &f = make();
    // This setting supplies the teilnehmer_mail part of the request, and the part of the peer's
    // name after the slash becomes anrufer_mail.
    services.settingsDouble.set("user_mail", "ann@example.org");
    const int rows = logRows();
    f.event_leave_conference("Bob Roe/bob&x=1@example.org", -1);
    f.event_leave_conference("Eve Poe/eve@example.org", 3); // an ordinary leave: nothing
    spin();
    ASSERT_EQ(logRows(), rows + 1);
    EXPECT_EQ(logData(rows, MessageLogModel::TextRole).toString(), "Missed call from %1");
    auto entries = requestsOf("listeneintrag_save.php");
    ASSERT_EQ(entries.size(), 1u);
    // The peer's name cannot add parameters: it is percent-encoded.
    EXPECT_NE(entries[0].find("teilnehmer_mail=ann%40example.org&anrufer_mail=bob%26x%3D1%40example.org&datum="),
              std::string::npos)
        << entries[0];
    EXPECT_NE(entries[0].find("&modus=1"), std::string::npos);

    QSignalSpy failed(&f, &CMyKorvan::callFailed);
    for (int reason : {0, 1, 2, 3, 5, 6})
        f.event_call_failed("Bob Roe/bob@example.org", reason, "text");
    spin();
    EXPECT_EQ(failed.count(), 6);
    // The total of three includes the missed call's entry from above.
    EXPECT_EQ(requestsOf("listeneintrag_save.php").size(), 3u); // reasons 0 and 3 only
    EXPECT_EQ(logData(logRows() - 1, MessageLogModel::TextRole).toString(), "Call to %1 was rejected");
}

// A raised hand in a conference of three is granted at once; the row shows
// the hand until the member reports that it sends.
TEST_F(Front, RaisedHandsAreGrantedInSmallConferences)
{
    testsupport::FakeSoundPlayer sounds;
    struct Case {
        int others;
        int role;
        // In this table 5 raises the hand for audio and 2 for video, while 3 mutes audio and 0
        // mutes video. The unknown 9 changes nothing, so both states stay at the SEND a new row
        // starts with.
        int status;
        CMyKorvan::AVState audio, video;
        // The one sound in the table comes from a hand raised before role 4 with three others
        // present. The hands seen with role 3 stay silent, with two others as well as with three.
        bool sound;
    } cases[] = {
        {2, 3, 5, CMyKorvan::AV_STATE_HAND, CMyKorvan::AV_STATE_SEND, false},
        {2, 3, 2, CMyKorvan::AV_STATE_SEND, CMyKorvan::AV_STATE_HAND, false},
        {3, 3, 5, CMyKorvan::AV_STATE_HAND, CMyKorvan::AV_STATE_SEND, false},
        {3, 4, 2, CMyKorvan::AV_STATE_SEND, CMyKorvan::AV_STATE_HAND, true},
        {3, 4, 3, CMyKorvan::AV_STATE_MUTE, CMyKorvan::AV_STATE_SEND, false},
        {3, 4, 0, CMyKorvan::AV_STATE_SEND, CMyKorvan::AV_STATE_MUTE, false},
        {3, 4, 9, CMyKorvan::AV_STATE_SEND, CMyKorvan::AV_STATE_SEND, false},
    };
    for (const Case &c : cases) {
        CMyKorvan &f = make(c.role);
        // The numbers are given out anew for each case before the members are added, so M1 can be
        // read at index 1 throughout.
        clr_numlist(kOwn);
        for (int i = 1; i <= c.others; ++i) {
            const std::string n = "M" + std::to_string(i) + "/m@example.org";
            f.participants()->addParticipant(set_cname(n.c_str()), QString::fromStdString(n));
        }
        sounds.log.clear();
        f.event_handraise("M1/m@example.org", c.status);
        spin();
        EXPECT_EQ(f.participants()->getAudioState(1), c.audio) << c.others << c.status;
        EXPECT_EQ(f.participants()->getVideoState(1), c.video) << c.others << c.status;
        EXPECT_EQ(!sounds.log.entries().empty(), c.sound);
    }
}

// Order 3 allows audio, 1 allows video and 2 mutes audio. The test walks through the difference
// between permission and state: an order can move HAND to SEND and SEND to MUTE, but it does not
// move MUTE back to SEND.
TEST_F(Front, ModeratorOrdersAndHangUpMoveTheOwnStates)
{
    CMyKorvan &f = make(3);
    f.event_AV(3); // audio allowed
    f.event_AV(1); // video allowed
    spin();
    EXPECT_EQ(f.ownAudioState(), CMyKorvan::AV_STATE_SEND);
    EXPECT_EQ(f.ownVideoState(), CMyKorvan::AV_STATE_SEND);
    f.event_AV(2);
    spin();
    EXPECT_EQ(f.ownAudioState(), CMyKorvan::AV_STATE_MUTE);
    EXPECT_FALSE(f.allowAudio());
    // An allowing order answers a raised hand; a muted microphone it only
    // permits, and the user's own button switches it on.
    f.event_AV(3);
    spin();
    EXPECT_TRUE(f.allowAudio());
    EXPECT_EQ(f.ownAudioState(), CMyKorvan::AV_STATE_MUTE);
    f.slot_sendVideo(false);
    f.event_AV(1);
    spin();
    EXPECT_EQ(f.ownVideoState(), CMyKorvan::AV_STATE_MUTE);
    // Order 3 has restored the permission, so the user's own switch goes straight to SEND and does
    // not stop at HAND.
    f.slot_sendAudio(true);
    EXPECT_EQ(f.ownAudioState(), CMyKorvan::AV_STATE_SEND);
    // The lock and a participant with a "sip:" address give the hang-up something to undo: the
    // lock, the SIP state and the in-call state must all be back to false afterwards, and Bob's
    // row must be gone.
    f.setIsLocked(true);
    f.event_new_participant("Bob Roe/sip:bob@example.org", 0, 1, true);
    spin();
    EXPECT_TRUE(f.isSipState());
    f.event_hangup();
    spin();
    // Back to asking, as after construction.
    EXPECT_FALSE(f.allowAudio());
    EXPECT_FALSE(f.allowVideo());
    EXPECT_EQ(f.ownAudioState(), CMyKorvan::AV_STATE_HAND);
    EXPECT_EQ(f.ownVideoState(), CMyKorvan::AV_STATE_HAND);
    EXPECT_FALSE(f.inCall());
    EXPECT_FALSE(f.isSipState());
    EXPECT_FALSE(f.isLocked());
    EXPECT_EQ(f.participants()->rowCount(), 1);
}

// Two equal lock events make one change, so there is one signal and one request to the directory.
// The requests are counted from a baseline because construction may have sent some of its own.
TEST_F(Front, LockEventsReportOncePerChange)
{
    CMyKorvan &f = make();
    QSignalSpy locked(&f, &CMyKorvan::isLockedChanged);
    const size_t updates = requestsOf("data_update.php").size();
    f.event_lock(true);
    f.event_lock(true);
    spin();
    EXPECT_EQ(locked.count(), 1);
    EXPECT_EQ(requestsOf("data_update.php").size(), updates + 1);
}

TEST_F(Front, FirstAcceptedSessionStartsTheViewOnceBothAudioDirectionsRun)
{
    CMyKorvan &f = make();
    QSignalSpy connected(&f, &CMyKorvan::isConnectedChanged);
    QSignalSpy info(&f, &CMyKorvan::infoChanged);
    setUslAddress("conf.example.org");
    f.event_server_connection(7);
    f.event_server_connection(7); // a reconnection: no second start
    spin();
    EXPECT_EQ(connected.count(), 1);
    EXPECT_EQ(info.count(), 2);
    // The status text names the server address set above. The IP fields are empty because the test
    // supplies no addresses.
    EXPECT_TRUE(f.info().startsWith("My USL: conf.example.org\nMy IP: \nPrivate IP:  : "));
    // Late media left out shows in the status text from the next report on.
    const uint64_t before[] = {mediadrops::count(mediadrops::kVideoUnits), mediadrops::count(mediadrops::kPictures),
                               mediadrops::count(mediadrops::kSpeechPackets),
                               mediadrops::count(mediadrops::kPlaybackBlocks)};
    // The counters belong to the whole process and may already be above zero. The expected text is
    // therefore built from the values read before: 3 more for the video units, 2 more for the
    // speech packets, and the other two unchanged.
    mediadrops::add(mediadrops::kVideoUnits, 3);
    mediadrops::add(mediadrops::kSpeechPackets, 2);
    f.event_server_connection(7);
    spin();
    EXPECT_TRUE(f.info().endsWith(QString("\nLate media left out: %1 video units, %2 pictures, %3 speech packets, "
                                          "%4 playback blocks")
                                      .arg(before[0] + 3)
                                      .arg(before[1])
                                      .arg(before[2] + 2)
                                      .arg(before[3])))
        << f.info().toStdString();
    // Counts the shell's "korvanview" entries, so the checks below can tell a second start from
    // the first.
    auto views = [&] {
        int n = 0;
        for (const auto &e : shell.log.entries())
            n += e == "korvanview";
        return n;
    };
    ASSERT_TRUE(hub);
    // Input alone must not open the view. When output runs too the view opens once, and output
    // stopping and starting again later must not open it a second time.
    emit hub->isInRunningChanged(true);
    emit hub->isOutRunningChanged(false);
    spin();
    EXPECT_EQ(views(), 0);
    emit hub->isOutRunningChanged(true);
    spin();
    EXPECT_EQ(views(), 1);
    emit hub->isOutRunningChanged(false);
    emit hub->isOutRunningChanged(true);
    spin();
    EXPECT_EQ(views(), 1);
}

// Answer -2 means that the account is in use elsewhere. The front starts closing, does not count
// as connected, and shows a pop-up with doQuit=true.
TEST_F(Front, AccountInUseElsewhereClosesWithItsPopUp)
{
    CMyKorvan &f = make();
    QSignalSpy closing(&f, &CMyKorvan::isClosingChanged);
    f.event_server_connection(-2);
    spin();
    EXPECT_EQ(closing.count(), 1);
    EXPECT_FALSE(f.isConnected());
    // One copy of the log is searched, so begin() and end() belong to the same list. The pop-up is
    // looked for anywhere in it, as other shell calls may follow.
    const auto log = shell.log.entries();
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "view PopUp.qml body=You are logged in on an other PC. Close your running Brevonix and "
                        "start again. doQuit=true"),
              log.end());
    // Closing: invitations are refused without ringing.
    QSignalSpy invited(&f, &CMyKorvan::invited);
    f.get_invitation_acception("Bob Roe/bob@example.org");
    spin();
    EXPECT_EQ(invited.count(), 0);
}

TEST_F(Front, PopUpsCarryTheirCallbacksAndNames)
{
    CMyKorvan &f = make();
    int accepted = 0;
    // Without callbacks only the name and the given button texts travel.
    struct Plain {
        const char *button1, *button2, *name;
        QVariantMap params;
    };
    // An empty name or button text must leave its key out altogether, not send it with an empty
    // value. The whole map is compared, so a stray callbackObject would fail the test as well.
    const Plain plain[] = {
        {"", "", "plain", {{"objectName", "plain"}}},
        {"", "", "", {}},
        {"OK", "", "", {{"buttonText1", "OK"}}},
        {"", "Later", "later", {{"buttonText2", "Later"}, {"objectName", "later"}}},
    };
    for (const Plain &p : plain) {
        f.event_pop_up("text", "caption", p.button1, p.button2, nullptr, nullptr, p.name);
        spin();
        EXPECT_EQ(shell.lastParams, p.params) << "named \"" << p.name << '"';
    }
    f.event_pop_up("text", "caption", "Yes", "No", [&] { ++accepted; }, nullptr, "asked");
    spin();
    // The callback travels to the view as a QObject inside the parameters. Its accepted signal
    // runs the function given for "Yes"; the rejected signal has no function behind it and must do
    // nothing, so the count stays at 1.
    auto *cb = qobject_cast<PopUpCallback *>(shell.lastParams.value("callbackObject").value<QObject *>());
    ASSERT_TRUE(cb);
    EXPECT_EQ(shell.lastParams.value("buttonText1").toString(), "Yes");
    emit cb->popUpAccepted();
    emit cb->popUpRejected();
    EXPECT_EQ(accepted, 1);
    QPointer<PopUpCallback> gone = cb;
    // The callback object lives until its pop-up reports that it is gone, and then it deletes
    // itself.
    emit cb->popUpDestroyed();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(gone.isNull());
    f.event_kill_pop_up("asked");
    spin();
    EXPECT_EQ(shell.log.entries().back(), "kill asked");
}

// The value 2 suppresses the notice without using up its single showing: once the setting is 0 it
// still appears, and the second event after that adds nothing. The two arguments, 1 and 2, appear
// in the text as 1.2.
TEST_F(Front, OldCodecNoticeShowsOnceAndNotWhenDisabled)
{
    CMyKorvan &f = make();
    services.settingsDouble.set("Disabled Dialogs", 2);
    f.event_oldIntelCodec(1, 2);
    spin();
    const size_t before = shell.log.entries().size();
    EXPECT_EQ(before, 0u);
    services.settingsDouble.set("Disabled Dialogs", 0);
    f.event_oldIntelCodec(1, 2);
    f.event_oldIntelCodec(1, 2);
    spin();
    ASSERT_EQ(shell.log.entries().size(), 1u);
    EXPECT_NE(shell.log.entries()[0].find("Intel QuickSync-Codec (1.2)"), std::string::npos);
}

TEST_F(Front, ContactListUpdatesAreMergedAndSharingStatesFollow)
{
    CMyKorvan &f = make(1);
    QSignalSpy update(&f, &CMyKorvan::doContactListUpdate);
    // Three requests come about 100 ms apart and no signal may follow yet, so the front has to be
    // waiting for a pause. Afterwards one signal stands for all three, and the extra spin(100)
    // gives a wrong second one time to show.
    for (int i = 0; i < 3; ++i) {
        f.event_contact_list_update();
        spin(100);
    }
    EXPECT_EQ(update.count(), 0);
    EXPECT_TRUE(update.wait(2000));
    spin(100);
    EXPECT_EQ(update.count(), 1);

    // Receiving a shared application and offering one's own exclude each other: allowAppShare() is
    // true while nothing is received and false once a share arrives.
    f.event_recvAppShare(false);
    spin();
    EXPECT_TRUE(f.allowAppShare());
    f.event_recvAppShare(true);
    f.event_ctrlAppShare(true);
    spin();
    EXPECT_FALSE(f.allowAppShare());
    EXPECT_TRUE(f.isAppCtrl());
}

TEST_F(Front, ChatTextsGetTheirFirstAddressAsALinkWithoutPeerMarkup)
{
    struct Case {
        const char *text;
        const char *stored;
    } cases[] = {
        {"plain words", "<span style='white-space:pre-wrap'>plain words</span>"},
        {"<img src='ftp://h.example/p.png'>\n<a href='file:///'>x</a>",
         "<span style='white-space:pre-wrap'>&lt;img src=&#39;ftp://h.example/p.png&#39;&gt;\n"
         "&lt;a href=&#39;file:///&#39;&gt;x&lt;/a&gt;</span>"},
        {"see www.example.org now",
         "<span style='white-space:pre-wrap'>see <a href='http://www.example.org'>www.example.org</a> now</span>"},
        {"HTTPS://a.b/x?y=1&z", "<span style='white-space:pre-wrap'><a href='HTTPS://a.b/x?y=1&amp;z'>"
                                "HTTPS://a.b/x?y=1&amp;z</a> </span>"},
        {"<b>x</b> http://a'><script>",
         "<span style='white-space:pre-wrap'>&lt;b&gt;x&lt;/b&gt; <a href='http://a&#39;&gt;&lt;script&gt;'>"
         "http://a&#39;&gt;&lt;script&gt;</a> </span>"},
    };
    CMyKorvan &f = make();
    for (const Case &c : cases) {
        f.event_new_chat_message("Bob Roe/bob@example.org", nullptr, c.text, false);
        spin();
        EXPECT_EQ(logData(logRows() - 1, MessageLogModel::TextRole).toString(), c.stored);
        EXPECT_FALSE(logData(logRows() - 1, MessageLogModel::IsOwnRole).toBool());
    }
    // A message whose sender is the user's own name counts as own, and the last argument marks it
    // as direct.
    f.event_new_chat_message(kOwn, "Bob Roe/bob@example.org", "mine", true);
    spin();
    EXPECT_TRUE(logData(logRows() - 1, MessageLogModel::IsOwnRole).toBool());
    EXPECT_TRUE(logData(logRows() - 1, MessageLogModel::DirectRole).toBool());
}

} // namespace
