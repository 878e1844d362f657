// The participant panel over a real participant model, the dial pad and the
// application panel, each calling the front's operations.

#include "MySettings.h"
#include "ParticipantListModel.h"
#include "PanelsTestSupport.h"
#include "QmlTestHarness.h"

#include <QQmlContext>
#include <QStandardItemModel>
#include <QtTest>

using namespace qmltest;

class QmlPanelsTest : public QObject
{
    Q_OBJECT
    std::unique_ptr<QmlTestHarness> m_harness;
    // Records the operations the panels call as text in `calls`, for example "slot_kickoff(3)".
    // The log lasts for one test run, across several open() calls.
    std::unique_ptr<FrontStandIn> m_front;
    std::unique_ptr<ParticipantListModel> m_model;
    // Null until a test calls open(), so item look-ups and rowIcon() must come after it.
    std::unique_ptr<PanelsHost> m_host;

    // A fresh scene at role level `moderator` with the panel `panel` open.
    PanelsHost &open(int moderator, const QString &panel)
    {
        // The old scene goes before the role level changes, so its bindings don't react to the new
        // value. This matters in titleButtons(), which opens twice.
        m_host.reset();
        // Set before the host is built, so the panels' first evaluation already sees the role
        // level.
        m_harness->context()->setContextProperty(QStringLiteral("moderator"), moderator);
        m_host = std::make_unique<PanelsHost>(*m_harness);
        m_host->setToolsState(panel);
        // Gives the panel time to settle, since callers look up and click its items as soon as
        // this returns.
        QmlTestHarness::wait(250);
        return *m_host;
    }

    // Finds an icon by participant number, not by position in the list. Returns null when there is
    // no such row; most callers dereference the result directly, so they must pass a number added
    // in init().
    QQuickItem *rowIcon(int num, const QString &icon)
    {
        QQuickItem *row = m_host->item(QStringLiteral("participant_%1").arg(num));
        return row ? findIn(row, icon) : nullptr;
    }

private slots:
    void initTestCase()
    {
        m_harness = std::make_unique<QmlTestHarness>();
        // No directory in these tests: the contact panel's loads fail at once.
        m_harness->settings()->setDatabase(QStringLiteral("http://127.0.0.1:9/"));
    }
    // QtTest runs this before every data row as well as before each plain test, so states and
    // recorded calls don't leak from one row to the next.
    void init()
    {
        m_front = std::make_unique<FrontStandIn>();
        m_model = std::make_unique<ParticipantListModel>();
        // Both names must be set before open() creates the scene that looks them up.
        m_harness->setContextObject(QStringLiteral("MyKorvan"), m_front.get());
        m_harness->setContextObject(QStringLiteral("ParticipantListModel"), m_model.get());
        // The numbers 0, 3 and 5 leave gaps on purpose of the checks: a panel that passed the
        // row's position would report 1 for Ann instead of 3. Number 0 is the own row.
        m_model->addParticipant(0, QStringLiteral("Me/me@x.org"), 4);
        m_model->addParticipant(3, QStringLiteral("Ann Lee/ann@x.org"), 2);
        m_model->addParticipant(5, QStringLiteral("sip:100@pbx/sip:100@pbx"), 0);
        // These two states give the expected badges: "off" on the own camera and the hand on Ann's
        // microphone. The remaining states keep the model's defaults, for which no badge is
        // expected.
        m_model->setVideoState(0, CMyKorvan::AV_STATE_MUTE);
        m_model->setAudioState(3, CMyKorvan::AV_STATE_HAND);
    }
    void cleanup()
    {
        // Checked while the scene still exists, before the teardown below.
        expectNoQmlWarnings(*m_harness);
        // Teardown runs from user to used: the scene, then the context names, then the objects.
        // Freeing the model or front earlier would leave bindings pointing at deleted objects.
        m_host.reset();
        m_harness->setContextObject(QStringLiteral("MyKorvan"), nullptr);
        m_harness->setContextObject(QStringLiteral("ParticipantListModel"), nullptr);
        m_model.reset();
        m_front.reset();
    }
    void cleanupTestCase() { m_harness.reset(); }

    // What a row shows of the model's states, by role level.
    void participantRows_data()
    {
        QTest::addColumn<int>("moderator");
        QTest::addColumn<int>("num");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("quality");
        QTest::addColumn<bool>("mute");      // mute icons shown
        QTest::addColumn<double>("opacity"); // of the mute icons
        QTest::addColumn<QString>("videoBadge");
        QTest::addColumn<QString>("audioBadge"); // empty: no badge
        QTest::newRow("own row, moderator") << 4 << 0 << "Me" << "me@x.org" << true << true << 0.6
                                            << "svg/off.svg" << "";
        QTest::newRow("own row, participant") << 1 << 0 << "Me" << "me@x.org" << true << true << 0.6
                                              << "svg/off.svg" << "";
        // With `mute` false the check loop stops before opacity and badges, so the last three
        // values of this row are not compared.
        QTest::newRow("own row, viewer only") << -1 << 0 << "Me" << "me@x.org" << true << false << 0.6
                                              << "svg/off.svg" << "";
        // The same member row is expected at 0.3 here and at 0.6 for a moderator: a plain
        // participant sees a member's mute icons dimmed, though its own row has 0.6.
        QTest::newRow("member, participant") << 1 << 3 << "Ann Lee" << "ann@x.org" << true << true << 0.3 << ""
                                             << "svg/hand1_w_border.svg";
        QTest::newRow("member, moderator") << 4 << 3 << "Ann Lee" << "ann@x.org" << true << true << 0.6 << ""
                                           << "svg/hand1_w_border.svg";
        // Even a moderator gets neither the quality icon nor the mute icons for a SIP member.
        QTest::newRow("SIP member") << 4 << 5 << "sip:100@pbx" << "sip:100@pbx" << false << false << 0.6 << ""
                                    << "";
    }
    void participantRows()
    {
        QFETCH(int, moderator);
        QFETCH(int, num);
        QFETCH(QString, name);
        QFETCH(QString, email);
        QFETCH(bool, quality);
        QFETCH(bool, mute);
        QFETCH(double, opacity);
        QFETCH(QString, videoBadge);
        QFETCH(QString, audioBadge);
        open(moderator, QStringLiteral("participantList"));
        QQuickItem *row = m_host->item(QStringLiteral("participant_%1").arg(num));
        QVERIFY(row);
        QCOMPARE(findIn(row, QStringLiteral("nameText"))->property("text").toString(), name);
        QCOMPARE(findIn(row, QStringLiteral("emailText"))->property("text").toString(), email);
        QCOMPARE(rowIcon(num, QStringLiteral("qualityIcon"))->property("show").toBool(), quality);
        // Index 0 is video and index 1 is audio in both arrays, so the order must stay the same in
        // each.
        const QString badges[2] = {videoBadge, audioBadge};
        const char *icons[2] = {"memberVideoMuteIcon", "memberAudioMuteIcon"};
        for (int i = 0; i < 2; ++i) {
            QQuickItem *icon = rowIcon(num, QLatin1String(icons[i]));
            QVERIFY(icon);
            QCOMPARE(icon->property("show").toBool(), mute);
            // A hidden icon has no meaningful look, so its opacity and badge are left out.
            if (!mute)
                continue;
            // QCOMPARE compares doubles with a tolerance, so 0.3 and 0.6 need no rounding here.
            QCOMPARE(icon->opacity(), opacity);
            QQuickItem *badge = findIn(icon, QStringLiteral("stateBadge"));
            QCOMPARE(badge->isVisible(), !badges[i].isEmpty());
            if (!badges[i].isEmpty())
                QCOMPARE(sourceOf(badge), badges[i]);
        }
        // No row is selected yet, and the hang-up icon appears only on selection; see
        // selectionAndHangup().
        QCOMPARE(rowIcon(num, QStringLiteral("memberHangupIcon"))->property("show").toBool(), false);
        // Showing the list must not trigger an operation by itself.
        QVERIFY(m_front->calls.isEmpty());
    }

    // Without a camera the own row shows the camera as off, even while the
    // own video state says it sends; members' rows keep their states.
    void ownCameraOffWithoutCamera()
    {
        qmltest::CameraList camera;
        // Has to be in place before open(), so that the scene starts with this camera list.
        m_harness->setContextObject(QStringLiteral("VideoIn"), &camera);
        // Replaces the muted state from init(). Otherwise the "off" badge could come from the
        // model and would prove nothing about the camera.
        m_model->setVideoState(0, CMyKorvan::AV_STATE_SEND);
        open(4, QStringLiteral("participantList"));
        QQuickItem *own = findIn(rowIcon(0, QStringLiteral("memberVideoMuteIcon")), QStringLiteral("stateBadge"));
        QQuickItem *member = findIn(rowIcon(3, QStringLiteral("memberVideoMuteIcon")), QStringLiteral("stateBadge"));
        QVERIFY(own->isVisible());
        QCOMPARE(sourceOf(own), QStringLiteral("svg/off.svg"));
        QVERIFY(!member->isVisible());
        // The scene stays open: the badge has to vanish by itself once a device appears, which is
        // why the next line polls.
        camera.setDevices({QStringLiteral("Cam")});
        QTRY_VERIFY(!own->isVisible());
        // `camera` lives on the stack, so the scene and the context name must let go of it before
        // the function ends, ahead of cleanup().
        m_host.reset();
        m_harness->setContextObject(QStringLiteral("VideoIn"), nullptr);
    }

    // Clicks on the mute icons: the own row switches the own stream, another
    // row asks that member.
    void muteClicks_data()
    {
        QTest::addColumn<int>("num");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("call");
        // The argument is the wanted new state, not the current one: init() muted the own camera,
        // so a click asks for true.
        QTest::newRow("own camera, muted") << 0 << "memberVideoMuteIcon" << "slot_sendVideo(true)";
        QTest::newRow("own microphone, sending") << 0 << "memberAudioMuteIcon" << "slot_sendAudio(false)";
        QTest::newRow("member camera, sending") << 3 << "memberVideoMuteIcon" << "slot_remoteVideo(3,false)";
        // A raised hand counts as not sending, so the click asks for true, whereas the member's
        // camera, left at its default, gets false.
        QTest::newRow("member microphone, hand") << 3 << "memberAudioMuteIcon" << "slot_remoteAudio(3,true)";
    }
    void muteClicks()
    {
        QFETCH(int, num);
        QFETCH(QString, icon);
        QFETCH(QString, call);
        open(4, QStringLiteral("participantList"));
        clickItem(rowIcon(num, icon));
        // Comparing the whole list also catches a click that triggers a second operation.
        QCOMPARE(m_front->calls, QStringList{call});
    }

    // Moderators select rows and end calls from them; others select nothing.
    void selectionAndHangup_data()
    {
        QTest::addColumn<int>("moderator");
        QTest::addColumn<bool>("sharing");
        QTest::addColumn<int>("num");
        QTest::addColumn<bool>("selects");
        QTest::addColumn<QString>("hangup"); // the call of the hang-up icon, empty: not shown
        QTest::newRow("moderator, member") << 4 << false << 3 << true << "slot_kickoff(3)";
        // On the own row the same icon leaves the call; on a member's row it kicks that member.
        QTest::newRow("moderator, own row") << 4 << false << 0 << true << "slot_hangup()";
        QTest::newRow("participant") << 1 << false << 3 << false << "";
        // Sharing lets a plain participant select rows, but the hang-up icon stays hidden.
        QTest::newRow("participant while sharing") << 1 << true << 3 << true << "";
        QTest::newRow("viewer only") << -1 << false << 0 << false << "";
    }
    void selectionAndHangup()
    {
        QFETCH(int, moderator);
        QFETCH(bool, sharing);
        QFETCH(int, num);
        QFETCH(bool, selects);
        QFETCH(QString, hangup);
        // Set before the scene exists, so the panel sees sharing as its starting state and not as
        // a change.
        m_front->setIsShare(sharing);
        open(moderator, QStringLiteral("participantList"));
        QObject *panel = m_host->panel(QStringLiteral("participantList"));
        clickItem(m_host->item(QStringLiteral("participant_%1").arg(num)));
        // -1 stands for no selection; 0 can't, as it is the own row's number.
        QCOMPARE(panel->property("selectedNum").toInt(), selects ? num : -1);
        QQuickItem *icon = rowIcon(num, QStringLiteral("memberHangupIcon"));
        QCOMPARE(icon->property("show").toBool(), !hangup.isEmpty());
        if (!hangup.isEmpty()) {
            // On a selected row the hang-up icon takes the place of the quality icon.
            QCOMPARE(rowIcon(num, QStringLiteral("qualityIcon"))->property("show").toBool(), false);
            // Separates the selecting click from the click on the icon it has just revealed.
            QmlTestHarness::wait(200);
            clickItem(icon);
            QCOMPARE(m_front->calls, QStringList{hangup});
            // Hanging up also clears the selection.
            QCOMPARE(panel->property("selectedNum").toInt(), -1);
        } else if (selects) {
            // A second click on a selected row deselects it.
            clickItem(m_host->item(QStringLiteral("participant_%1").arg(num)));
            QCOMPARE(panel->property("selectedNum").toInt(), -1);
        }
    }

    // The title bar: lock, record (with the pop-up when it stops) and the
    // invitation pop-up whose buttons choose mail or clipboard.
    void titleButtons()
    {
        open(4, QStringLiteral("participantList"));
        clickItem(m_host->item(QStringLiteral("lockButton")));
        QQuickItem *record = m_host->item(QStringLiteral("recordButton"));
        clickItem(record);
        QCOMPARE(sourceOf(record), QStringLiteral("svg/record_stop.svg"));
        clickItem(record);
        QCOMPARE(m_front->calls, (QStringList{"slot_lock()", "slot_record(true)", "slot_record(false)"}));
        // A single entry after two clicks shows that starting the recording raised no pop-up.
        QCOMPARE(m_host->popUps(), QStringList{"PopUpRecord.qml  "});
        clickItem(m_host->item(QStringLiteral("inviteButton")));
        QCOMPARE(m_host->lastPopUp().value("buttonText1").toString(), QStringLiteral("Mail"));
        QCOMPARE(m_host->lastPopUp().value("buttonText2").toString(), QStringLiteral("Clipboard"));
        m_host->acceptPopUp();
        QCOMPARE(m_front->calls.last(), QStringLiteral("slot_emailInvite(true)"));

        // A participant sees neither lock nor invitation.
        open(1, QStringLiteral("participantList"));
        // The front's call log still holds the moderator's calls from above, so this part checks
        // the icons and not the log.
        QCOMPARE(m_host->item(QStringLiteral("lockButton"))->property("show").toBool(), false);
        QCOMPARE(m_host->item(QStringLiteral("inviteButton"))->property("show").toBool(), false);
    }

    // When sharing stops, every row's control is withdrawn.
    void sharingStopsWithdrawsControl()
    {
        // Sharing must be on before the scene opens, so that turning it off below is a real change
        // the panel can react to.
        m_front->setIsShare(true);
        open(4, QStringLiteral("participantList"));
        m_front->setIsShare(false);
        // Compared without waiting, so the panel has to react within setIsShare(). The own row 0
        // is included, and the order is that of the model.
        QCOMPARE(m_front->calls,
                 (QStringList{"slot_disableAppCtrl(0)", "slot_disableAppCtrl(3)", "slot_disableAppCtrl(5)"}));
    }

    // Keys send their tone; outside a SIP call they also type into the
    // address field, and only during one do the extra keys show.
    void dialPadKeys_data()
    {
        QTest::addColumn<bool>("sip");
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<QString>("typed");
        QTest::newRow("digits") << false << QList<int>{1, 2, 0, 9} << "1209";
        // The tone carries the key number, while the field gets a character: key 10 sends
        // slot_sendDtmf(10) and types ".", key 11 sends 11 and types "@".
        QTest::newRow("star and hash") << false << QList<int>{10, 11} << ".@";
        // Mixes ordinary keys with extra ones from 16 up. `typed` is not compared in this case,
        // because the address field is hidden.
        QTest::newRow("during a SIP call") << true << QList<int>{5, 11, 16, 19, 20, 21} << "";
    }
    void dialPadKeys()
    {
        QFETCH(bool, sip);
        QFETCH(QList<int>, keys);
        QFETCH(QString, typed);
        m_front->setIsSip(sip);
        open(4, QStringLiteral("dialPad"));
        QStringList expected;
        for (int key : keys) {
            QQuickItem *button = m_host->item(QStringLiteral("dialKey%1").arg(key));
            QVERIFY(button);
            // The extra keys exist outside a SIP call too but are hidden, so finding the item is
            // not enough.
            QVERIFY(button->isVisible());
            clickItem(button);
            expected << QStringLiteral("slot_sendDtmf(%1)").arg(key);
        }
        QCOMPARE(m_front->calls, expected);
        // Key 16 represents the extra keys: visible during a SIP call, hidden otherwise. The
        // address field on the next line does the opposite.
        QCOMPARE(m_host->item(QStringLiteral("dialKey16"))->isVisible(), sip);
        QCOMPARE(m_host->item(QStringLiteral("sipUri"))->isVisible(), !sip);
        if (!sip)
            QCOMPARE(m_host->item(QStringLiteral("sipUri"))->property("text").toString(), typed);
    }

    void sipCallTarget_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("call");
        QTest::newRow("address") << "100@pbx.example" << "create_call(sip:100@pbx.example,false)";
        QTest::newRow("with scheme") << "sip:100@pbx.example" << "create_call(sip:100@pbx.example,false)";
        // The scheme goes in front of the address, not the whole text: "Desk/100@pbx" becomes
        // "Desk/sip:100@pbx".
        QTest::newRow("name and address") << "Desk/100@pbx" << "create_call(Desk/sip:100@pbx,false)";
        // The name ends at the last slash. Splitting at the first would take "B/sip:7@pbx" for the
        // address, find no scheme at its start and add a second one.
        QTest::newRow("slash in the name") << "A/B/sip:7@pbx" << "create_call(A/B/sip:7@pbx,false)";
    }
    void sipCallTarget()
    {
        QFETCH(QString, typed);
        QFETCH(QString, call);
        open(4, QStringLiteral("dialPad"));
        // Sets the text directly, so the dial keys and their tones stay out of the call log.
        m_host->item(QStringLiteral("sipUri"))->setProperty("text", typed);
        clickItem(m_host->item(QStringLiteral("sipCallIcon")));
        QCOMPARE(m_front->calls, QStringList{call});
    }

    // Application rows: title and subtitle, and sharing by the row's icon.
    void appShareRows()
    {
        QStandardItemModel apps;
        // The rows read their data by role name, so the names must match what the panel expects;
        // the role numbers matter only within this test.
        apps.setItemRoleNames({{Qt::UserRole + 1, "name"}, {Qt::UserRole + 2, "isShared"}});
        // The first name splits at " - " into title "notes.txt" and subtitle "Editor". The second
        // has no separator, so it is all title and its subtitle is hidden.
        const QList<QPair<QString, bool>> rows{{QStringLiteral("notes.txt - Editor"), false},
                                               {QStringLiteral("Desktop"), true}};
        for (const auto &r : rows) {
            auto *it = new QStandardItem;
            it->setData(r.first, Qt::UserRole + 1);
            it->setData(r.second, Qt::UserRole + 2);
            // The model takes ownership of the item, so it must not be deleted here.
            apps.appendRow(it);
        }
        m_harness->setContextObject(QStringLiteral("AppListModel"), &apps);
        open(4, QStringLiteral("appList"));
        QQuickItem *editor = m_host->item(QStringLiteral("app_0"));
        QCOMPARE(findIn(editor, QStringLiteral("appTitle"))->property("text").toString(), QStringLiteral("notes.txt"));
        QCOMPARE(findIn(editor, QStringLiteral("appSubtitle"))->property("text").toString(), QStringLiteral("Editor"));
        QCOMPARE(findIn(editor, QStringLiteral("sharedIcon"))->property("show").toBool(), false);
        QQuickItem *desktop = m_host->item(QStringLiteral("app_1"));
        QCOMPARE(findIn(desktop, QStringLiteral("appTitle"))->property("text").toString(), QStringLiteral("Desktop"));
        QCOMPARE(findIn(desktop, QStringLiteral("appSubtitle"))->isVisible(), false);
        QCOMPARE(findIn(desktop, QStringLiteral("sharedIcon"))->property("show").toBool(), true);

        // Selects the row first; its action icon, a plus for an application not yet shared, is
        // clicked after a pause.
        clickItem(editor);
        QQuickItem *action = findIn(editor, QStringLiteral("actionIcon"));
        QCOMPARE(sourceOf(action), QStringLiteral("svg/plus.svg"));
        QmlTestHarness::wait(200);
        clickItem(action);
        // Sharing closes the panels.
        QCOMPARE(m_host->item(QStringLiteral("tools"))->state(), QString());
        // Reopens the panel in the same scene, so `desktop`, found earlier, is still used for the
        // next click.
        m_host->setToolsState(QStringLiteral("appList"));
        QmlTestHarness::wait(250);
        // With the second argument set, the click on the row acts without the action icon. Desktop
        // is marked as shared, so it is unshared. Both operations get the full name, such as
        // "notes.txt - Editor", not the shortened title.
        clickItem(desktop, true);
        // Each opening asks for a fresh list.
        QCOMPARE(m_front->calls, (QStringList{"slot_checkAppShare()", "slot_shareApp(notes.txt - Editor)",
                                              "slot_checkAppShare()", "slot_unshareApp(Desktop)"}));
        // `apps` is local, so the scene and the context name must release it before this function
        // returns.
        m_host.reset();
        m_harness->setContextObject(QStringLiteral("AppListModel"), nullptr);
    }
};

// Supplies main() for this test program. The moc include after it is needed because the Q_OBJECT
// class is defined in a source file.
QTEST_MAIN(QmlPanelsTest)
#include "qml_panels_test.moc"
