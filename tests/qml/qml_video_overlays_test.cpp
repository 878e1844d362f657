// The overlays of a video tile: the icon column and its microphone, the flash
// overlay's triggers, the remote-control area and the play-back bar.

#include "VideoTestSupport.h"

#include <QQmlContext>
#include <QQuickItemGrabResult>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStyleHints>
#include <QWheelEvent>

using qmltest::VideoStage;

// Drives a video tile with real mouse and wheel events and checks its QML overlays, which are
// looked up by object name. For each test, init() makes new fakes for the front and the
// participant list and puts them into the QML context before the test creates its tile; cleanup()
// deletes the tile and fails the test on collected QML warnings. Tests typically call makeTile(),
// then showPicture() to let the tile fade in, then click an overlay and compare the strings the
// fake front has recorded. The stage with its window is shared by all tests, so a tile must not
// outlive the test that made it.
class VideoOverlaysTest : public QObject
{
    Q_OBJECT
private:
    VideoStage m_stage;
    std::unique_ptr<qmltest::FakeFront> m_front;
    std::unique_ptr<qmltest::FakeParticipants> m_participants;
    // Owned by the running test: cleanup() deletes it and sets it back to null. It stays null in a
    // test that holds its tiles itself, and deleting null does nothing.
    QQuickItem *m_tile = nullptr;

    QQuickItem *child(const char *name) const { return m_tile->findChild<QQuickItem *>(name); }
    MyVideoItem *item() const { return VideoStage::itemOf(m_tile); }

    // The rows use num 0 for the user's own tile, a positive number for a member and -1 for the
    // application tile. The name has the form "name/address"; flash() later replaces it with an
    // empty pair for its placeholder row.
    void makeTile(const QString &role, int num)
    {
        m_tile = m_stage.createTile(role, 3);
        QVERIFY(m_tile);
        item()->setNum(num);
        item()->setName(QStringLiteral("Alice/alice@example.org"));
    }
    // A tile without a picture is at opacity 0 and fades in once it gets one. Waiting for 1.0 lets
    // the clicks and checks that follow meet a finished tile.
    void showPicture(int w, int h)
    {
        VideoStage::feed(item(), w, h);
        QTRY_COMPARE(m_tile->opacity(), 1.0);
    }
    // Shows the icon column and waits until it has opened.
    void openBar()
    {
        QQuickItem *bar = child("overlayButtons");
        bar->setProperty("show", true);
        // The column opens over time. A click sent before it reaches maxWidth could aim at a place
        // where its icon is not yet.
        QTRY_COMPARE(bar->width(), bar->property("maxWidth").toReal());
    }
    // Clicks near `at` (the centre by default); returns the point clicked in
    // the target's coordinates.
    QPointF click(QQuickItem *target, QPointF at = QPointF(-1, -1))
    {
        // A negative x selects the centre whatever y is, so a caller cannot aim left of the
        // target.
        if (at.x() < 0)
            at = QPointF(target->width() / 2, target->height() / 2);
        const QPoint scenePoint = target->mapToScene(at).toPoint();
        QTest::mouseClick(m_stage.harness->view(), Qt::LeftButton, Qt::NoModifier, scenePoint);
        // Apart from the next click, so that two never make a double click.
        QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);
        // The event went to whole pixels, so the rounded point is mapped back instead of returning
        // `at`. controlSendsScaledInput() multiplies it by a scale above 1.5, where even half a
        // pixel would change the expected text.
        return target->mapFromScene(scenePoint);
    }
    // A coordinate as the fake front records it.
    static QString num(double v) { return QVariant(v).toString(); }
    // The file name of the picture being flashed, or an empty string while the flash animation
    // does not run. An empty result therefore means "no flash", which is how the rows of
    // flash_data() use it.
    QString flashPicture() const
    {
        QQuickItem *flash = child("flashOverlay");
        if (!flash->property("running").toBool())
            return QString();
        return flash->property("image").value<QObject *>()->property("source").toUrl().fileName();
    }

private slots:
    void initTestCase() { QVERIFY(m_stage.start()); }
    void cleanupTestCase() { m_stage.stop(); }
    void init()
    {
        m_front = std::make_unique<qmltest::FakeFront>();
        m_participants = std::make_unique<qmltest::FakeParticipants>();
        // The fakes are new for each test, so the context needs their new addresses. Ownership
        // stays with m_front and m_participants.
        m_stage.harness->setContextObject(QStringLiteral("MyKorvan"), m_front.get());
        m_stage.harness->setContextObject(QStringLiteral("ParticipantListModel"), m_participants.get());
        // At level 3 a member's tile shows no microphone icon. microphone() overrides the value
        // from its rows before it makes the tile.
        m_stage.harness->context()->setContextProperty(QStringLiteral("moderator"), 3);
    }
    void cleanup()
    {
        // The tile goes while the fakes it is bound to still live, because the next init()
        // replaces them. It also goes before the warnings are read, so that a warning from its
        // destruction counts against this test.
        delete m_tile;
        m_tile = nullptr;
        QVERIFY2(m_stage.harness->warnings().isEmpty(), qPrintable(m_stage.harness->warnings().join('\n')));
    }

    // States: 0 is muted, 1 a raised hand, 2 sending. An empty badge means that none is visible,
    // and "hidden" that the whole icon is missing. A raised hand acts differently by tile: on the
    // own tile a click sends false, while a moderator's click on a member's tile sends true.
    void microphone_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<int>("num");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("badge");
        QTest::addColumn<QString>("call");
        QTest::newRow("own tile, muted") << 3 << 0 << 0 << "off.svg" << "sendAudio true";
        QTest::newRow("own tile, hand raised") << 3 << 0 << 1 << "hand1_w_border.svg" << "sendAudio false";
        QTest::newRow("own tile, sending") << 3 << 0 << 2 << "" << "sendAudio false";
        QTest::newRow("member, no moderator") << 3 << 5 << 0 << "hidden" << "";
        QTest::newRow("member muted, moderator") << 4 << 5 << 0 << "off.svg" << "remoteAudio 5 true";
        QTest::newRow("member's hand, moderator") << 4 << 5 << 1 << "hand1_w_border.svg" << "remoteAudio 5 true";
        QTest::newRow("member sending, moderator") << 4 << 5 << 2 << "" << "remoteAudio 5 false";
    }
    void microphone()
    {
        QFETCH(int, level);
        QFETCH(int, num);
        QFETCH(int, state);
        QFETCH(QString, badge);
        QFETCH(QString, call);
        m_stage.harness->context()->setContextProperty(QStringLiteral("moderator"), level);
        makeTile(QStringLiteral("VIDEO"), num);
        showPicture(640, 480);
        QQuickItem *mic = child("micIcon");
        // Without the icon there is nothing to click, so the row's state and call stay unused.
        if (badge == QLatin1String("hidden")) {
            QVERIFY(!mic->property("show").toBool());
            return;
        }
        QVERIFY(mic->property("show").toBool());
        openBar();
        // The state arrives after the tile exists.
        if (num == 0)
            m_front->setOwnAudioState(state);
        else
            m_participants->setAudioState(num, state);
        QQuickItem *micBadge = child("micBadge");
        QCOMPARE(micBadge->isVisible() ? micBadge->property("source").toUrl().fileName() : QString(), badge);

        // Drops whatever was recorded while the tile was set up, so that the comparison sees the
        // click alone.
        m_front->calls.clear();
        click(mic);
        QCOMPARE(m_front->calls, QStringList{call});
    }

    // The loader turns active with the first show and stays active after hiding, so a tile whose
    // column is never shown does not build the glows, and one that has built them keeps them.
    void barGlowsAreMadeOnFirstShow()
    {
        makeTile(QStringLiteral("VIDEO"), 0);
        QObject *bar = child("overlayButtons");
        QObject *glows = bar->findChild<QObject *>("glowLoader");
        QVERIFY(!glows->property("active").toBool());
        bar->setProperty("show", true);
        QVERIFY(glows->property("active").toBool());
        bar->setProperty("show", false);
        QVERIFY(glows->property("active").toBool());
    }

    // The event column is a small language that flash() splits at spaces: "own S" sets the own
    // audio state, "member N S" that of member N, "video 0|1" and "control 0|1" switch those
    // flags. A leading "placeholder" first empties the tile's name. An empty picture means that
    // the event must not flash on this tile.
    void flash_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<int>("num");
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("picture");
        QTest::newRow("own microphone off") << "VIDEO" << 0 << "own 0" << "off.svg";
        QTest::newRow("own hand raised") << "VIDEO" << 0 << "own 1" << "hand1_w_border.svg";
        QTest::newRow("member sends") << "VIDEO" << 5 << "member 5 2" << "microphone_blue.svg";
        QTest::newRow("another member") << "VIDEO" << 5 << "member 6 0" << "";
        QTest::newRow("own state on a member's tile") << "VIDEO" << 5 << "own 0" << "";
        QTest::newRow("camera starts") << "VIDEO" << 5 << "video 1" << "camera_blue.svg";
        QTest::newRow("camera stops") << "VIDEO" << 5 << "video 0" << "off.svg";
        QTest::newRow("sharing starts") << "APP" << -1 << "video 1" << "app_sharing.svg";
        QTest::newRow("control granted") << "APP" << -1 << "control 1" << "allow_control_orange.svg";
        QTest::newRow("control withdrawn") << "APP" << -1 << "control 0" << "allow_control_grey.svg";
        QTest::newRow("control on a camera tile") << "VIDEO" << 5 << "control 1" << "";
        QTest::newRow("placeholder tile") << "VIDEO" << 0 << "placeholder own 0" << "";
    }
    void flash()
    {
        QFETCH(QString, role);
        QFETCH(int, num);
        QFETCH(QString, event);
        QFETCH(QString, picture);
        QStringList e = event.split(' ');
        // A withdrawal needs a grant to withdraw. It is set before the tile exists so that the
        // grant itself does not count as an event for the tile.
        if (e[0] == QLatin1String("control") && e[1] == QLatin1String("0"))
            m_front->setIsAppCtrl(true);
        makeTile(role, num);
        // A camera can stop only after it has run, and its start flashes too ("camera starts").
        // That first flash has to end, or it would be taken for the one under test.
        if (e[0] == QLatin1String("video") && e[1] == QLatin1String("0")) {
            showPicture(640, 480);
            QTRY_VERIFY(flashPicture().isEmpty());
        }
        if (e[0] == QLatin1String("placeholder")) {
            // Both parts of the name become empty, which makes the tile a placeholder. With the
            // first word removed, "placeholder own 0" goes on as "own 0".
            item()->setName(QStringLiteral(" /"));
            e.removeFirst();
        }
        // With a flash still running from the setup, the final comparison could pass or fail for
        // the wrong reason.
        QVERIFY(flashPicture().isEmpty());
        if (e[0] == QLatin1String("own"))
            m_front->setOwnAudioState(e[1].toInt());
        else if (e[0] == QLatin1String("member"))
            m_participants->setAudioState(e[1].toInt(), e[2].toInt());
        else if (e[0] == QLatin1String("video"))
            item()->setHasVideo(e[1] == QLatin1String("1"));
        else if (e[0] == QLatin1String("control"))
            m_front->setIsAppCtrl(e[1] == QLatin1String("1"));
        // Compared without waiting: the overlay has to be running by the time the setter returns.
        QCOMPARE(flashPicture(), picture);
    }

    void zoomIconZoomsACameraTile()
    {
        makeTile(QStringLiteral("VIDEO"), 5);
        showPicture(640, 480);
        openBar();
        QQuickItem *zoom = child("zoomIcon");
        QVERIFY(!child("fullScreenIcon")->property("show").toBool());
        QCOMPARE(zoom->property("image").value<QObject *>()->property("source").toUrl().fileName(),
                 QStringLiteral("zoom_plus.svg"));
        // Alone in no video area, the tile stays unzoomed.
        click(zoom);
        QVERIFY(!m_tile->property("isZoomed").toBool());
        // Set directly, because the click had no video area in which to zoom the tile.
        m_tile->setProperty("isZoomed", true);
        QCOMPARE(zoom->property("image").value<QObject *>()->property("source").toUrl().fileName(),
                 QStringLiteral("zoom_minus.svg"));
        // Icon and flash differ here: the icon of a zoomed tile has turned to minus, while the
        // flash shows the plus picture.
        QCOMPARE(flashPicture(), QStringLiteral("zoom_plus.svg"));
    }

    // Without granted control a click only toggles the icon column.
    void clickWithoutControlTogglesTheBar()
    {
        makeTile(QStringLiteral("APP"), -1);
        showPicture(1280, 720);
        QQuickItem *area = child("appShareCtrl");
        QQuickItem *bar = child("overlayButtons");
        // Each click has its own effect: the first takes the focus, the second shows and locks the
        // column, the third hides it.
        click(area);
        click(area);
        QVERIFY(bar->property("show").toBool());
        QVERIFY(bar->property("showStateLocked").toBool());
        click(area);
        QVERIFY(!bar->property("show").toBool());
        // Without granted control the front gets nothing at all, not even pointer moves.
        QVERIFY(m_front->calls.isEmpty());
    }

    // Positions in the area are sent in picture pixels, with one factor for both axes: picture
    // width / area width. Were the area 640 wide, the factor would be 1280 / 640 = 2, and a press
    // at (100, 50) would be sent as "200 100".
    void controlSendsScaledInput()
    {
        m_front->setIsAppCtrl(true);
        makeTile(QStringLiteral("APP"), -1);
        showPicture(1280, 720);
        QQuickItem *area = child("appShareCtrl");
        const double scale = 1280 / area->width();
        // With a scale close to 1, unscaled coordinates could pass for scaled ones.
        QVERIFY(scale > 1.5);

        // The first click only takes the focus.
        click(area, QPointF(100, 50));
        QVERIFY(area->hasActiveFocus());
        QVERIFY(m_stage.harness->manager()->hasAppShareCtrlAreaFocus());
        m_front->calls.removeAll(QString());
        QStringList sent;
        for (const QString &c : m_front->calls)
            if (!c.startsWith(QLatin1String("mouseMoved")))
                sent << c;
        // Moves are left out because the pointer has to travel to the click and may report them.
        // What must not arrive is the press or release that gave the area its focus.
        QVERIFY(sent.isEmpty());

        m_front->calls.clear();
        const QPointF p = click(area, QPointF(100, 50));
        const QString at = num(p.x() * scale) + ' ' + num(p.y() * scale);
        QStringList presses;
        for (const QString &c : m_front->calls)
            if (!c.startsWith(QLatin1String("mouseMoved")))
                presses << c;
        QCOMPARE(presses, (QStringList{"mousePressed 1 0 " + at, "mouseReleased 1 0 " + at}));

        m_front->calls.clear();
        const QPoint moveTo = area->mapToScene(QPointF(40, 30)).toPoint();
        QTest::mouseMove(m_stage.harness->view(), moveTo);
        QTRY_VERIFY(!m_front->calls.isEmpty());
        const QPointF m = area->mapFromScene(moveTo);
        // The last entry counts, as more than one move may be recorded. The expected position
        // comes from the rounded scene point, as in click().
        QCOMPARE(m_front->calls.last(), "mouseMoved 0 0 " + num(m.x() * scale) + ' ' + num(m.y() * scale));

        // Angle deltas are sent as notches of 120: 240 becomes 2 and -120 becomes -1. If the event
        // has pixel deltas, these are sent as they are and the angle is ignored: (3, -4) with an
        // angle of 120 gives "3 -4".
        struct Wheel { QPoint pixels, angle; QString sent; };
        for (const Wheel &w : {Wheel{{0, 0}, {0, 240}, "mouseWheel 0 0 0 2"},
                               Wheel{{0, 0}, {-120, 0}, "mouseWheel 0 0 -1 0"},
                               Wheel{{3, -4}, {0, 120}, "mouseWheel 0 0 3 -4"}}) {
            m_front->calls.clear();
            const QPointF pos = area->mapToScene(QPointF(40, 30));
            QWheelEvent ev(pos, m_stage.harness->view()->mapToGlobal(pos.toPoint()), w.pixels, w.angle, Qt::NoButton,
                           Qt::NoModifier, Qt::NoScrollPhase, false);
            // Sent synchronously, so the call is recorded when this returns and needs no wait.
            QCoreApplication::sendEvent(m_stage.harness->view(), &ev);
            QCOMPARE(m_front->calls, QStringList{w.sent});
        }
    }

    // Times are in milliseconds and shown as minutes and seconds, without hours: 3725000 ms are
    // 3725 s, or 62 * 60 + 5, shown as "62:05".
    void playbackBar()
    {
        m_front->setIsVideoplay(true);
        m_front->setVideoplayDuration(3725000);
        m_front->setVideoplayTime(65000);
        makeTile(QStringLiteral("APP"), -1);
        showPicture(1280, 720);
        QQuickItem *bar = child("videoButtons");
        QVERIFY(bar->isVisible());
        openBar();
        QTRY_VERIFY(bar->height() > 0);

        QObject *timeLine = bar->findChild<QObject *>("timeLine");
        QObject *text = timeLine->property("textField").value<QObject *>();
        QCOMPARE(text->property("text").toString(), QStringLiteral("Time: 01:05 / 62:05"));
        m_front->setVideoplayTime(125000);
        QCOMPARE(text->property("text").toString(), QStringLiteral("Time: 02:05 / 62:05"));

        // A click on the rail seeks; while the user moves the handle the
        // front's time does not move it.
        QQuickItem *rail = timeLine->findChild<QQuickItem *>("sliderRail");
        click(rail, QPointF(rail->width() / 4, rail->height() / 2));
        const double seek = m_front->videoplayTime();
        // A quarter of the rail is about 3725000 / 4 = 931250 ms. The wide bounds allow for
        // rounding and for how the slider maps its ends.
        QVERIFY2(seek > 600000 && seek < 1200000, qPrintable(QString::number(seek)));
        // Marks the handle as being moved by the user. The value must then stay at the seek
        // position although the front reports 200000; after the release, the next report counts
        // again, and 210000 ms show as "03:30".
        timeLine->setProperty("changed", true);
        m_front->setVideoplayTime(200000);
        QCOMPARE(timeLine->property("value").toDouble(), seek);
        timeLine->setProperty("changed", false);
        m_front->setVideoplayTime(210000);
        QCOMPARE(text->property("text").toString(), QStringLiteral("Time: 03:30 / 62:05"));

        QQuickItem *pause = child("pauseIcon");
        click(pause);
        QCOMPARE(pause->property("image").value<QObject *>()->property("source").toUrl().fileName(),
                 QStringLiteral("play.svg"));
        // The same icon now resumes, since it turned into the play picture.
        click(pause);
        click(child("stopIcon"));
        // The list was not cleared after the seek, so this also shows that seeking records no
        // call: it reaches the front as a changed play-back time.
        QCOMPARE(m_front->calls, (QStringList{"pauseVideoplay", "resumeVideoplay", "stopVideoplay"}));

        m_front->setIsVideoplay(false);
        QVERIFY(!bar->isVisible());
    }

    // The pointer comes over the picture, the bars show after the hover
    // delay; resting on a control beyond that delay keeps them, so the click
    // that follows reaches it. Leaving it, the bars hide again.
    void barsStayWhileThePointerRestsOnAControl_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("call");
        QTest::newRow("pause of a played file") << "APP" << "pauseIcon" << "pauseVideoplay";
        // With an empty call the front's record is not compared, so this row checks just how the
        // bar shows, stays and hides.
        QTest::newRow("zoom of a member's tile") << "VIDEO" << "zoomIcon" << "";
    }
    void barsStayWhileThePointerRestsOnAControl()
    {
        QFETCH(QString, role);
        QFETCH(QString, control);
        QFETCH(QString, call);
        m_front->setIsVideoplay(role == QLatin1String("APP"));
        m_front->setVideoplayDuration(60000);
        makeTile(role, 5);
        showPicture(1280, 720);
        QQuickWindow *view = m_stage.harness->view();
        QQuickItem *area = child("appShareCtrl");
        QQuickItem *bar = child("overlayButtons");
        // Over the picture: the bar shows after the hover delay.
        QTest::mouseMove(view, area->mapToScene(QPointF(area->width() * 0.7, area->height() * 0.3)).toPoint());
        // A second move a few pixels on, so that the pointer also moves within the area after
        // entering it.
        QTest::mouseMove(view, area->mapToScene(QPointF(area->width() * 0.7 + 3, area->height() * 0.3)).toPoint());
        QTRY_COMPARE_WITH_TIMEOUT(bar->width(), bar->property("maxWidth").toReal(), 5000);
        QQuickItem *target = child(control.toLatin1().constData());
        // The centre is computed from the size, so a control that is not laid out yet would give
        // its corner instead.
        QTRY_VERIFY(target->width() > 0 && target->height() > 0);
        const QPoint on = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
        QTest::mouseMove(view, on);
        QTest::qWait(3000); // beyond the 2 s hover-hide delay
        QVERIFY(bar->property("show").toBool());
        m_front->calls.clear();
        QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, on);
        if (!call.isEmpty())
            QCOMPARE(m_front->calls, QStringList{call});
        // Off the tile, the bar hides after the delay.
        QTest::mouseMove(view, QPoint(view->width() - 2, view->height() - 2));
        QTRY_VERIFY_WITH_TIMEOUT(!bar->property("show").toBool(), 5000);
    }

    // A tile that hides and comes back (a member leaves, another takes its
    // slot) starts without the bar it had, even one a click had shown.
    void aTileThatComesBackStartsWithoutItsBar()
    {
        makeTile(QStringLiteral("VIDEO"), 5);
        showPicture(640, 480);
        QQuickItem *bar = child("overlayButtons");
        QQuickItem *area = child("appShareCtrl");
        click(area); // takes the focus
        click(area); // shows the bar, locked
        QVERIFY(bar->property("show").toBool());
        QVERIFY(bar->property("showStateLocked").toBool());
        item()->setHasVideo(false);
        QTRY_COMPARE(m_tile->opacity(), 0.0);
        showPicture(640, 480);
        // It is still the same tile object, so its old properties would persist unless hiding or
        // showing it reset them. Both count: the second click had set the lock along with show.
        QVERIFY(!bar->property("show").toBool());
        QVERIFY(!bar->property("showStateLocked").toBool());
    }

    // Names alike at the start stay apart in small tiles: in the 16-tile
    // grid of a 1280 x 800 screen and in the strip beside a played file.
    // The quality meter gives way where the name needs its room.
    void namesInSmallTilesTellMembersApart_data()
    {
        // The two names differ in the next to last character, as in "Member 07" and "Member 17".
        // Cutting the end off to fit the width would make them look alike.
        QTest::addColumn<int>("width");
        QTest::addColumn<double>("iconScale");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<bool>("meter");
        QTest::newRow("large tile") << 640 << 1.0 << "Member " << true;
        QTest::newRow("16 tiles") << 129 << 0.8 << "Swarm member " << false;
        QTest::newRow("strip beside a played file") << 50 << 0.6 << "Member " << false;
    }
    void namesInSmallTilesTellMembersApart()
    {
        QFETCH(int, width);
        QFETCH(double, iconScale);
        QFETCH(QString, prefix);
        QFETCH(bool, meter);
        QImage headers[2];
        bool meterShown[2] = {};
        for (int i = 0; i < 2; ++i) {
            // Owned by this pass of the loop, so the first tile is gone before the second is made.
            // What the test needs later is copied into headers and meterShown.
            std::unique_ptr<QQuickItem> tile(m_stage.createTile(QStringLiteral("VIDEO"), 3 + i, QSize(width, 120)));
            QVERIFY(tile);
            tile->setProperty("iconScale", iconScale);
            MyVideoItem *video = VideoStage::itemOf(tile.get());
            video->setName(prefix + (i ? "17" : "07") + "/m@example.org");
            video->setQuality(3);
            VideoStage::feed(video, 320, 240);
            QTRY_COMPARE(tile->opacity(), 1.0);
            meterShown[i] = tile->findChild<QQuickItem *>("qualityMeter")->isVisible();
            QQuickItem *text = tile->findChild<QQuickItem *>("headerText");
            QVERIFY(text->width() > 0);
            QSharedPointer<QQuickItemGrabResult> grab = text->grabToImage();
            QVERIFY(grab);
            // The grab finishes asynchronously and its image is valid after ready(). The spy is in
            // place before the event loop runs again, so it cannot miss the signal.
            QSignalSpy ready(grab.data(), &QQuickItemGrabResult::ready);
            QVERIFY(ready.wait(5000));
            headers[i] = grab->image();
        }
        // Compares pixels, since the text property would differ even where the drawn, shortened
        // texts do not.
        QVERIFY2(headers[0] != headers[1], "both names look the same");
        QCOMPARE(meterShown[0], meter);
        QCOMPARE(meterShown[1], meter);
    }

    void playbackBarOnlyOnTheApplicationTile()
    {
        m_front->setIsVideoplay(true);
        // The play-back flag belongs to the front and not to one tile, so the tile's role has to
        // decide whether the bar shows.
        makeTile(QStringLiteral("VIDEO"), 5);
        QVERIFY(!child("videoButtons")->isVisible());
    }
};

QTEST_MAIN(VideoOverlaysTest)
#include "qml_video_overlays_test.moc"
