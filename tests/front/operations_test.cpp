// The front's operations and periodic reports that do not need a server:
// their arithmetic, their log lines, their directory requests and the
// clean-up's deferred deletion.

#include "FrontFixture.h"

#include "ShellValues.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QTimer>

using namespace fronttest;

namespace {

using Operations = FrontFixture;

// A target without a host gets the default SIP host, and a leading "sip:" is not doubled. A name
// before the slash is kept; without one, the address itself serves as the name. The display form
// puts that name in quotes and the address in angle brackets.
TEST_F(Operations, SipTargetsBecomeConferenceNames)
{
    struct Case {
        const char *target;
        const char *name;
        const char *display;
    } cases[] = {
        {"030-1234", "030-1234/sip:030-1234@sip.brevonix.net", "\"030-1234\" <sip:030-1234@sip.brevonix.net>"},
        {"sip:030-1234", "030-1234/sip:030-1234@sip.brevonix.net", "\"030-1234\" <sip:030-1234@sip.brevonix.net>"},
        {"Bob/sip:bob@gw.example", "Bob/sip:bob@gw.example", "\"Bob\" <sip:bob@gw.example>"},
        {"bob@gw.example", "bob@gw.example/sip:bob@gw.example", "\"bob@gw.example\" <sip:bob@gw.example>"},
    };
    for (const Case &c : cases) {
        QString display;
        EXPECT_EQ(CMyKorvan::sipConferenceName(c.target, &display), c.name) << c.target;
        EXPECT_EQ(display, c.display) << c.target;
    }
}

// The scale runs from 4, the best, down to 0. A queue of 10 with a variance of 50 still gives 4,
// and one more of each gives 2. Either measure can lower the result alone: 21 queued with no
// variance gives 1, and a variance of 500 with an empty queue gives 0.
TEST_F(Operations, QualityFromQueueAndVariance)
{
    struct Case {
        int queued, variance, quality;
    } cases[] = {{0, 0, 4}, {10, 50, 4}, {11, 51, 2}, {12, 120, 1}, {16, 150, 0}, {21, 0, 1}, {30, 300, 0}, {0, 500, 0}};
    for (const Case &c : cases)
        EXPECT_EQ(CMyKorvan::connectionQuality(c.queued, c.variance), c.quality) << c.queued << " " << c.variance;
}

TEST_F(Operations, DirectoryRequestsGoOutEveryEighthTickOrAtOnce)
{
    CMyKorvan &f = make();
    services.settingsDouble.set("user_mail", "ann@example.org");
    services.settingsDouble.set("Password", "0123abcd");
    // Counted after make(), so requests sent while the front was being built do not matter.
    const size_t base = requestsOf("data_update.php").size();
    for (int i = 0; i < 8; ++i)
        f.slot_sendUpdate();
    // Eight ticks send one request and the ninth sends the next, so the requests fall on ticks 1
    // and 9.
    EXPECT_EQ(requestsOf("data_update.php").size(), base + 1);
    f.slot_sendUpdate();
    EXPECT_EQ(requestsOf("data_update.php").size(), base + 2);
    f.slot_sendUpdateNow(); // and the count starts again
    for (int i = 0; i < 7; ++i)
        f.slot_sendUpdate();
    // The immediate request is the third one. The seven ticks after it send nothing, because it
    // starts a full interval of eight.
    EXPECT_EQ(requestsOf("data_update.php").size(), base + 3);
    const std::string last = requestsOf("data_update.php").back();
    // The comparison stops before the time zone, which depends on the machine. The @ of the
    // address must arrive encoded as %40.
    EXPECT_EQ(last.substr(0, last.find("&time_zone=")),
              "data_update.php?login_mail=ann%40example.org&login_pass=0123abcd&inKonf=0");
}

TEST_F(Operations, AnUnmovedPointerMakesTheUserAbsent)
{
    CMyKorvan &f = make();
    f.setIsLocked(true);
    // The loop would stop early if the user became absent too soon, and the check below it would
    // then fail. The pointer must stay still throughout.
    for (int i = 0; i < 50 && !f.isAway(); ++i)
        f.slot_sendUpdate();
    // The first tick saw the pointer where it was; 50 more count down.
    EXPECT_FALSE(f.isAway());
    f.slot_sendUpdate();
    EXPECT_TRUE(f.isAway());
    EXPECT_EQ(f.conferenceState(), 110);
    f.slot_sendUpdateNow();
    // The directory gets the same number that conferenceState() returns; in the test above, a
    // front neither locked nor away reports 0.
    EXPECT_NE(requestsOf("data_update.php").back().find("&inKonf=110&"), std::string::npos);
}

TEST_F(Operations, LockTogglesAndReportsEachTime)
{
    CMyKorvan &f = make();
    QSignalSpy locked(&f, &CMyKorvan::isLockedChanged);
    const size_t base = requestsOf("data_update.php").size();
    f.slot_lock();
    f.slot_lock();
    ASSERT_EQ(locked.count(), 2);
    EXPECT_TRUE(locked[0][0].toBool());
    EXPECT_FALSE(locked[1][0].toBool());
    // Each toggle reports at once and does not wait for the eighth tick.
    EXPECT_EQ(requestsOf("data_update.php").size(), base + 2);
}

TEST_F(Operations, RefusalsAndCancelsWriteTheirLinesAndEntries)
{
    CMyKorvan &f = make();
    struct Case {
        const char *caller;
        int reason;
        // How many list entries the directory must receive. Only the ordinary caller refused with
        // reason 0 causes one; reason 3 and the SIP caller cause none, although all three write a
        // line in the message log.
        size_t entries;
    } cases[] = {{"Bob Roe/bob@example.org", 0, 1}, {"Bob Roe/bob@example.org", 3, 0},
                 {"Bob/sip:bob@gw.example", 0, 0}};
    for (const Case &c : cases) {
        const size_t before = requestsOf("listeneintrag_save.php").size();
        const int rows = logRows();
        f.slot_reject_call(c.caller, c.reason);
        EXPECT_EQ(requestsOf("listeneintrag_save.php").size(), before + c.entries) << c.caller << c.reason;
        ASSERT_EQ(logRows(), rows + 1);
        EXPECT_EQ(logData(rows, MessageLogModel::TextRole).toString(), "Call from %1 rejected");
        EXPECT_FALSE(logData(rows, MessageLogModel::IsOwnRole).toBool());
    }
    EXPECT_NE(requestsOf("listeneintrag_save.php")[0].find("&modus=3"), std::string::npos);

    QSignalSpy created(&f, &CMyKorvan::callCreated);
    const int rows = logRows();
    f.slot_cancel_call("Bob Roe/bob@example.org"); // nothing being placed: only the line
    // Empty targets and slot 0 are ignored: they add no line to the log and create no call.
    f.slot_start_call("");
    f.slot_start_sipcall("");
    f.slot_kickoff(0);
    EXPECT_EQ(logRows(), rows + 1);
    EXPECT_EQ(logData(rows, MessageLogModel::TextRole).toString(), "Call to %1 canceled");
    EXPECT_TRUE(logData(rows, MessageLogModel::IsOwnRole).toBool());
    EXPECT_EQ(created.count(), 0);
    EXPECT_TRUE(quiet.log.entries().empty()); // not even the dial tone
}

TEST_F(Operations, CallPopUpAndCallToRequests)
{
    CMyKorvan &f = make();
    f.create_call("Bob Roe/bob@example.org");
    f.event_callto("Eve Poe/eve@example.org");
    spin();
    const auto log = shell.log.entries();
    // Guards the index below, since size() - 2 would wrap around on a shorter log.
    ASSERT_GE(log.size(), 2u);
    // Only the last two entries are compared, so earlier loads do not matter. The two ways in
    // differ in the retry flag: false from create_call(), true from event_callto().
    EXPECT_EQ(log[log.size() - 2], "load PopUpCalling.qml callee=Bob Roe/bob@example.org retry=false");
    EXPECT_EQ(log.back(), "load PopUpCalling.qml callee=Eve Poe/eve@example.org retry=true");
}

TEST_F(Operations, AnInvitationWithoutTheConferenceLinkSaysSoAndCopiesNothing)
{
    CMyKorvan &f = make();
    // callurl is shared beyond this test, so its value is put back at the end.
    const QString before = callurl;
    QClipboard *clipboard = QGuiApplication::clipboard();
    struct Case {
        const char *link;
        bool mail;
        const char *clipboard; // afterwards
        bool popUp;
    } cases[] = {{"", false, "kept", true},
                 {"", true, "kept", true},
                 {"https://dir.example/call.php?p=0123456789ab", false, "https://dir.example/call.php?p=0123456789ab",
                  false}};
    for (const Case &c : cases) {
        callurl = QString::fromLatin1(c.link);
        // A known text shows whether the clipboard was touched; an empty one could not prove that
        // nothing was copied.
        clipboard->setText(QStringLiteral("kept"));
        const size_t shown = shell.log.entries().size();
        f.slot_emailInvite(c.mail);
        EXPECT_EQ(clipboard->text(), QString::fromLatin1(c.clipboard)) << c.link << c.mail;
        const auto log = shell.log.entries();
        // The log must have grown in this round, otherwise the pop-up of an earlier case would
        // count again. The rfind() at position 0 tests for the beginning of the entry.
        EXPECT_EQ(log.size() > shown && log.back().rfind("popup No invitation link | ", 0) == 0, c.popUp)
            << c.link << c.mail;
    }
    callurl = before;
}

TEST_F(Operations, FilesThatCannotBeReadSendNothing)
{
    CMyKorvan &f = make();
    f.slot_send_file("Bob Roe/bob@example.org", QUrl());
    f.slot_send_file("Bob Roe/bob@example.org", QUrl::fromLocalFile("/nonexistent/file.bin"));
    // Both the empty URL and the missing file end before any window is opened.
    EXPECT_EQ(QApplication::topLevelWidgets().size(), 0);
}

TEST_F(Operations, CleanUpLogsOutAndDeletesTheFrontLater)
{
    CMyKorvan &f = make();
    services.settingsDouble.set("user_mail", "ann@example.org");
    // A QPointer becomes null when its object is destroyed, so it can be asked after the reference
    // f is no longer valid.
    QPointer<CMyKorvan> gone = &f;
    // The clean-up deletes the front itself. The fixture must give up ownership first, or the
    // object would be deleted twice.
    front.release();
    f.slot_cleanup();
    EXPECT_TRUE(f.isClosing());
    ASSERT_EQ(requestsOf("data_logout.php").size(), 1u);
    EXPECT_EQ(requestsOf("data_logout.php")[0].substr(0, 44), "data_logout.php?login_mail=ann%40example.org");
    const size_t updates = requestsOf("data_update.php").size();
    f.slot_sendUpdateNow(); // closing: the periodic reports stop
    EXPECT_EQ(requestsOf("data_update.php").size(), updates);
    // Deferred deletions are not run by a plain processEvents(), so they are sent by hand. Until
    // this line the front still exists and f may be used.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(gone.isNull());
}

TEST_F(Operations, QuittingDuringAFileTransferStopsItAndDeletesTheFrontAfterwards)
{
    CMyKorvan &f = make();
    set_cname("Bob Roe/bob@example.org"); // a member: the transfer runs
    const float previousRate = AS_kbps.load();
    // The 200,000 bytes below make eight chunks at this rate, so the transfer is not over in a
    // single step.
    AS_kbps = 6000.0f; // 25,000-byte chunks
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    file.write(QByteArray(200000, 'x'));
    // The front opens the file by its name, so the bytes must have left the buffer of this object.
    file.flush();
    QPointer<CMyKorvan> alive = &f;
    front.release();
    // The timer cannot fire before an event loop runs, and the first one to run is that of the
    // transfer. The clean-up therefore lands in the middle of slot_send_file().
    QTimer::singleShot(0, &f, [&f] { f.slot_cleanup(); });
    f.slot_send_file("Bob Roe/bob@example.org", QUrl::fromLocalFile(file.fileName()));
    // The clean-up ran inside the transfer's loop; the front went only now.
    ASSERT_FALSE(alive.isNull());
    EXPECT_TRUE(f.isClosing());
    EXPECT_EQ(QApplication::topLevelWidgets().size(), 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alive.isNull());
    AS_kbps = previousRate;
}

} // namespace
