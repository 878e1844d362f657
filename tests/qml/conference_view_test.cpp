// The conference view and its editions on the offscreen platform, bound to
// doubles of the front, the settings, the QML manager and the message log.

#include "ConferenceDoubles.h"
#include "MessageLogModel.h"
#include "MySettings.h"
#include "QmlTestHarness.h"

#include <QFile>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QtTest>

#include <memory>

namespace {

// The documents the view hosts from the rest of the user interface.
bool documentsPresent(const QStringList &names)
{
    for (const QString &n : names)
        if (!QFile::exists(QStringLiteral(":/qml/") + n))
            return false;
    return true;
}

const QStringList kHosted = {QStringLiteral("ParticipantList.qml"), QStringLiteral("ContactList.qml"),
                             QStringLiteral("ChatWindow.qml"),      QStringLiteral("DialPad.qml"),
                             QStringLiteral("AppShareList.qml"),    QStringLiteral("VideoFrame.qml"),
                             QStringLiteral("VideoArea.qml")};

} // namespace

class ConferenceViewTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<qmltest::QmlTestHarness> h;
    std::unique_ptr<FrontDouble> front;
    std::unique_ptr<MessageLogModel> log;

    // Loads a conference view as the QML manager would; role is the role level.
    QQuickItem *load(const QString &file, int role = 3, bool sip = true)
    {
        h.reset(new qmltest::QmlTestHarness);
        h->setContextObject(QStringLiteral("MyKorvan"), front.get());
        h->setContextObject(QStringLiteral("MessageLogModel"), log.get());
        h->context()->setContextProperty(QStringLiteral("moderator"), role);
        h->context()->setContextProperty(QStringLiteral("allowSip"), sip);
        h->settings()->setAppSharePos(appSharePos);
        h->settings()->setShowStatus(false);
        if (!h->load(file) || !QTest::qWaitForWindowExposed(h->view()))
            return nullptr;
        // The icon scale settles from the first, empty size of the scene
        // (layouts that keep another scale go on after the wait).
        const bool settled = QTest::qWaitFor([this] { return h->root()->property("iconScale").toReal() == 1.0; }, 2000);
        Q_UNUSED(settled)
        QTest::qWait(50);
        return h->root();
    }

    // Warnings about the view's own documents (the hosted panels and tiles
    // answer for theirs in their own tests).
    QStringList qmlErrors() const
    {
        static const QStringList own = {
            "/main.qml", "/mainTarvel.qml", "/mainTarvel2.qml", "/ConferenceView.qml", "/ButtonColumn.qml",
            "/FloatingTools.qml", "/FloatingButton.qml", "/AVMuteButtons.qml", "/MainContentSpace.qml",
            "/MainContentSpaceTarvel.qml", "/MainContentSpaceTarvel2.qml", "/DragMouseArea.qml",
            "/DetailedStatusInfo.qml", "/VideoAreaTarvel.qml", "/VideoAreaTarvel2.qml", "/VideoFrameTarvel.qml"};
        QStringList errors;
        for (const QString &w : h->warnings())
            for (const QString &doc : own)
                if (w.contains(doc + QLatin1Char(':'))) {
                    errors << w;
                    break;
                }
        return errors;
    }

    QString appSharePos;

    QQuickItem *item(const char *name) const
    {
        return h->find<QQuickItem>(QString::fromLatin1(name));
    }

    void click(QQuickItem *target)
    {
        QVERIFY(target);
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(h->view(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }

    // The video area of the loaded view with its first n tiles shown, in
    // the area's order (by slot, highest first).
    QList<QQuickItem *> showTiles(int n)
    {
        QQuickItem *area = qvariant_cast<QQuickItem *>(item("mainContentSpace")->property("videoArea"));
        const QVariantList frames = area->property("vidFrames").toList();
        QList<QQuickItem *> shown;
        for (int i = 0; i < frames.size(); ++i) {
            auto *tile = qvariant_cast<QQuickItem *>(frames[i]);
            tile->setProperty("show", i < n);
            if (i < n)
                shown << tile;
        }
        area->setProperty("anima", false);
        QMetaObject::invokeMethod(area, "rearrange");
        return shown;
    }

    QString toolsState() const { return item("tools")->property("state").toString(); }

    QQuickItem *muteButton(const char *name) const
    {
        return item("inlineAvMuteButtons")->findChild<QQuickItem *>(QString::fromLatin1(name));
    }

private slots:
    void initTestCase()
    {
        if (!documentsPresent(kHosted))
            QSKIP("the panels and the video area are not in the user interface yet");
    }

    void init()
    {
        front = std::make_unique<FrontDouble>();
        log = std::make_unique<MessageLogModel>();
        appSharePos.clear();
    }

    void cleanup()
    {
        h.reset();
        front.reset();
        log.reset();
    }

    void editionsLoad_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("videoArea");
        QTest::newRow("main") << "main.qml" << "VideoArea";
        QTest::newRow("first edition") << "mainTarvel.qml" << "VideoAreaTarvel";
        QTest::newRow("second edition") << "mainTarvel2.qml" << "VideoAreaTarvel2";
    }

    void editionsLoad()
    {
        QFETCH(QString, file);
        QFETCH(QString, videoArea);
        QQuickItem *root = load(file);
        QVERIFY2(root, qPrintable(h->warnings().join('\n')));
        QVERIFY2(qmlErrors().isEmpty(), qPrintable(qmlErrors().join('\n')));
        QCOMPARE(front->calls, QStringList{QStringLiteral("korvanViewCreated()")});
        QTRY_COMPARE(root->opacity(), 1.0);
        QQuickItem *space = item("mainContentSpace");
        QVERIFY(space);
        auto *area = qvariant_cast<QQuickItem *>(space->property("videoArea"));
        QVERIFY(area);
        const QString type = QString::fromLatin1(area->metaObject()->className());
        QVERIFY2(type.startsWith(videoArea + QLatin1String("_QMLTYPE")), qPrintable(type));
        auto *repeater = qvariant_cast<QObject *>(area->property("vidFramesRepeater"));
        QCOMPARE(repeater->property("model").toInt(), 18);
    }

    // Opened by name in the root scene, the view clears the status line,
    // fades the logo out and tells the front; an invitation opens its pop-up.
    void completesInScene()
    {
        h.reset(new qmltest::QmlTestHarness);
        h->setContextObject(QStringLiteral("MyKorvan"), front.get());
        QVERIFY(h->load(QStringLiteral("manager.qml")));
        QMetaObject::invokeMethod(h->root(), "showStatus", Q_ARG(QVariant, QStringLiteral("connecting")));
        QMetaObject::invokeMethod(h->root(), "loadView", Q_ARG(QVariant, QStringLiteral("main.qml")),
                                  Q_ARG(QVariant, QVariantMap()), Q_ARG(QVariant, QVariant()));
        QTRY_VERIFY(h->find(QStringLiteral("mainContentSpace")));
        QCOMPARE(front->calls, QStringList{QStringLiteral("korvanViewCreated()")});
        QTRY_COMPARE(h->find(QStringLiteral("korvanLogo"))->property("opacity").toReal(), 0.0);
        if (!QFile::exists(QStringLiteral(":/qml/PopUpInvite.qml")))
            return;
        emit front->invited(QStringLiteral("Bob/bob@example.org"));
        auto invitation = [this] {
            for (QObject *o : h->root()->findChildren<QObject *>())
                if (QByteArray(o->metaObject()->className()).startsWith("PopUpInvite_QMLTYPE"))
                    return o;
            return static_cast<QObject *>(nullptr);
        };
        QTRY_VERIFY(invitation());
        QCOMPARE(invitation()->property("caller").toString(), QStringLiteral("Bob/bob@example.org"));
    }

    // The mute and hang-up buttons ask the front for the opposite of its state.
    void muteButtonsCallFront_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("mediaState");
        QTest::addColumn<bool>("inCall");
        QTest::addColumn<QStringList>("calls");
        const int mute = 0, hand = 1, send = 2;
        QTest::newRow("camera muted") << "videoButton" << mute << false << QStringList{"slot_sendVideo(true)"};
        QTest::newRow("camera hand") << "videoButton" << hand << false << QStringList{"slot_sendVideo(false)"};
        QTest::newRow("camera sending") << "videoButton" << send << true << QStringList{"slot_sendVideo(false)"};
        QTest::newRow("microphone muted") << "audioButton" << mute << false << QStringList{"slot_sendAudio(true)"};
        QTest::newRow("microphone sending") << "audioButton" << send << false << QStringList{"slot_sendAudio(false)"};
        QTest::newRow("hang up in a call") << "hangupButton" << mute << true << QStringList{"slot_hangup()"};
        QTest::newRow("hang up outside a call") << "hangupButton" << mute << false << QStringList{};
    }

    void muteButtonsCallFront()
    {
        QFETCH(QString, button);
        QFETCH(int, mediaState);
        QFETCH(bool, inCall);
        QFETCH(QStringList, calls);
        front->m_ownVideoState = front->m_ownAudioState = mediaState;
        front->m_inCall = inCall;
        QVERIFY(load(QStringLiteral("main.qml")));
        front->calls.clear();
        click(muteButton(button.toLatin1().constData()));
        QCOMPARE(front->calls, calls);
    }

    // The badges follow the front's media states; a viewer-only account has
    // no camera and microphone buttons.
    void muteStatesFollowFront()
    {
        QVERIFY(load(QStringLiteral("main.qml")));
        QQuickItem *badge = muteButton("audioBadge");
        QVERIFY(badge);
        const struct { int state; const char *source; } table[] = {
            {1, "svg/hand1_w_border.svg"}, {2, ""}, {0, "svg/off.svg"}};
        for (const auto &row : table) {
            front->setProperty("ownAudioState", row.state);
            const QString source = badge->property("source").toUrl().toString();
            QVERIFY2(*row.source ? source.endsWith(QLatin1String(row.source)) : source.isEmpty(), qPrintable(source));
            QCOMPARE(badge->isVisible(), *row.source != 0);
        }
        front->setProperty("ownVideoState", 2);
        QVERIFY(!muteButton("videoBadge")->isVisible());
        // Without a camera the own camera shows as off all the same.
        qmltest::CameraList camera;
        h->setContextObject(QStringLiteral("VideoIn"), &camera);
        QTRY_VERIFY(muteButton("videoBadge")->isVisible());
        QVERIFY(muteButton("videoBadge")->property("source").toUrl().toString().endsWith(QLatin1String("svg/off.svg")));
        camera.setDevices({QStringLiteral("Cam")});
        QTRY_VERIFY(!muteButton("videoBadge")->isVisible());
        h->setContextObject(QStringLiteral("VideoIn"), nullptr);

        QVERIFY(load(QStringLiteral("main.qml"), -1));
        QVERIFY(!muteButton("videoButton")->isVisible());
        QVERIFY(!muteButton("audioButton")->isVisible());
        QVERIFY(muteButton("hangupButton")->isVisible());
    }

    // Each button toggles its panel; the participant panel opens by itself
    // during a call; hidden buttons close their panels.
    void panelsFollowButtonsAndFront()
    {
        front->m_allowAppShare = true;
        QVERIFY(load(QStringLiteral("main.qml")));
        const struct { const char *button; const char *panel; } buttons[] = {
            {"conferenceButton", "participantList"}, {"contactsButton", "contactList"},
            {"chatButton", "chatWindow"}, {"dialpadButton", "dialPad"}};
        for (const auto &b : buttons) {
            click(item(b.button));
            QCOMPARE(toolsState(), QString::fromLatin1(b.panel));
        }
        click(item("dialpadButton"));
        QCOMPARE(toolsState(), QString());

        front->setProperty("inCall", true);
        QCOMPARE(toolsState(), QStringLiteral("participantList"));
        QTRY_VERIFY(item("appShareButton")->isVisible());
        click(item("appShareButton"));
        QCOMPARE(toolsState(), QStringLiteral("appList"));
        front->setProperty("inCall", false);
        QCOMPARE(toolsState(), QString());

        click(item("dialpadButton"));
        QCOMPARE(toolsState(), QStringLiteral("dialPad"));
        emit front->isSipStateChanged(true);
        QCOMPARE(toolsState(), QString());

        log->setUnreadMessages(3);
        QCOMPARE(item("chatButton")->property("text").toString(), QStringLiteral("Chat (3)"));
    }

    // An open panel gives way: Escape, a click beside it and the settings
    // button each close it, and that one click also does what it was aimed
    // at (the settings open; a click on another button opens its panel).
    void panelsGiveWay()
    {
        h.reset(new qmltest::QmlTestHarness);
        h->setContextObject(QStringLiteral("MyKorvan"), front.get());
        h->setContextObject(QStringLiteral("MessageLogModel"), log.get());
        h->context()->setContextProperty(QStringLiteral("moderator"), 3);
        h->context()->setContextProperty(QStringLiteral("allowSip"), true);
        h->settings()->setShowStatus(false);
        QVERIFY(h->load(QStringLiteral("manager.qml")));
        QMetaObject::invokeMethod(h->root(), "loadView", Q_ARG(QVariant, QStringLiteral("main.qml")),
                                  Q_ARG(QVariant, QVariantMap()), Q_ARG(QVariant, QVariant()));
        QTRY_VERIFY(item("mainContentSpace"));
        QTRY_COMPARE(item("tools")->parentItem()->opacity(), 1.0);

        struct Case {
            const char *button, *panel, *how, *after;
        };
        std::vector<Case> cases;
        for (const auto &p : {std::pair<const char *, const char *>{"contactsButton", "contactList"},
                              {"chatButton", "chatWindow"}, {"dialpadButton", "dialPad"}})
            for (const char *how : {"escape", "beside", "settings"})
                cases.push_back({p.first, p.second, how, ""});
        cases.push_back({"contactsButton", "contactList", "chatButton", "chatWindow"});
        cases.push_back({"contactsButton", "contactList", "contactsButton", ""});
        for (const Case &c : cases) {
            const QString row = QStringLiteral("%1, %2").arg(QLatin1String(c.panel), QLatin1String(c.how));
            click(item(c.button));
            QCOMPARE(toolsState(), QString::fromLatin1(c.panel));
            // Opened, the panel holds the focus (its field, or itself).
            auto *panel = qvariant_cast<QQuickItem *>(item("tools")->property(c.panel));
            QTRY_VERIFY2(panel->hasActiveFocus(), qPrintable(row));
            const QString how = QLatin1String(c.how);
            if (how == QLatin1String("escape")) {
                // A field takes the first Escape for itself (it clears), the panel the next.
                for (int i = 0; i < 2 && !toolsState().isEmpty(); ++i)
                    QTest::keyClick(h->view(), Qt::Key_Escape);
            } else if (how == QLatin1String("beside")) {
                QQuickItem *space = item("mainContentSpace");
                QTest::mouseClick(h->view(), Qt::LeftButton, Qt::NoModifier,
                                  space->mapToScene(QPointF(space->width() * 0.8, space->height() * 0.8)).toPoint());
            } else if (how == QLatin1String("settings")) {
                click(item("settingsButton"));
                QTRY_VERIFY2(h->find(QStringLiteral("popUpSettings")), qPrintable(row));
            } else {
                click(item(c.how));
            }
            QTRY_COMPARE(toolsState(), QString::fromLatin1(c.after));
            QTest::qWait(100); // and it stays so
            QVERIFY2(toolsState() == QLatin1String(c.after), qPrintable(row));
            delete h->find(QStringLiteral("popUpSettings"));
            item("tools")->setProperty("state", QString());
            QTRY_VERIFY(!panel->hasActiveFocus());
        }
    }

    // Turned to the row layout while running (a screen turned upright), the
    // content space keeps the room between the top and the buttons (the
    // hidden extra mute buttons kept the column's full height and squeezed it
    // away), and an open panel moves along with its button.
    void rowLayoutKeepsTheContentSpace()
    {
        QVERIFY(load(QStringLiteral("main.qml")));
        QQuickItem *view = item("tools")->parentItem();
        h->view()->resize(600, 900);
        QTRY_COMPARE(view->height(), 900.0);
        click(item("chatButton"));
        QCOMPARE(toolsState(), QStringLiteral("chatWindow"));
        item("buttonColumn")->setProperty("horizontalButtons", true);
        QQuickItem *buttons = item("buttonColumn");
        QQuickItem *space = item("mainContentSpace");
        QTRY_COMPARE(item("extraAvMuteButtonsContainer")->height(), 0.0);
        QTRY_VERIFY(buttons->y() > 800);
        const QRectF room = space->mapRectToItem(view, QRectF(0, 0, space->width(), space->height()));
        QCOMPARE(room.top(), 0.0);
        QCOMPARE(room.bottom(), buttons->y());
        QCOMPARE(room.width(), view->width());
        // The chat panel now stands on its button.
        QQuickItem *chat = item("chatButton");
        auto *panel = qvariant_cast<QQuickItem *>(item("tools")->property("chatWindow"));
        const qreal buttonTop = chat->mapToItem(view, QPointF(0, 0)).y();
        auto bottom = [&] { return panel->mapToItem(view, QPointF(0, panel->height())).y(); };
        QTRY_VERIFY2(bottom() <= buttonTop && bottom() > buttonTop - 40,
                     qPrintable(QStringLiteral("panel ends at %1, button at %2").arg(bottom()).arg(buttonTop)));
        QVERIFY(panel->height() > 100);
    }

    // Light mode and an account without SIP take the buttons out of the column.
    void hiddenButtonsTakeNoRoom()
    {
        QVERIFY(load(QStringLiteral("main.qml")));
        const qreal chatY = item("chatButton")->y();
        const qreal contactsHeight = item("contactsButton")->height();
        QVERIFY(contactsHeight > 0);
        h->manager()->setIsLight(true);
        QTRY_VERIFY(!item("contactsButton")->isVisible());
        QTRY_VERIFY(item("chatButton")->y() < chatY - contactsHeight);
        QVERIFY(!item("dialpadButton")->isVisible());

        QVERIFY(load(QStringLiteral("main.qml"), 3, false));
        QVERIFY(!item("dialpadButton")->isVisible());
    }

    // The frame position comes from the setting (the left for any other
    // text), cycles through the four sides and is written back.
    void appFramePosition()
    {
        appSharePos = QStringLiteral("somewhere");
        QVERIFY(load(QStringLiteral("main.qml")));
        QQuickItem *space = item("mainContentSpace");
        QCOMPARE(space->property("state").toString(), QStringLiteral("app_left"));
        const QStringList cycle = {"app_right", "app_top", "app_bottom", "app_left"};
        for (const QString &next : cycle) {
            // The position button (shown with a shared picture) does this.
            space->setProperty("state", space->property("nextState"));
            QCOMPARE(space->property("state").toString(), next);
            QCOMPARE(h->settings()->appSharePos(), next);
            QCOMPARE(space->property("layoutDirection").toString(),
                     QLatin1String(next == "app_left" || next == "app_right" ? "horizontal" : "vertical"));
        }
        appSharePos = QStringLiteral("app_bottom");
        QVERIFY(load(QStringLiteral("main.qml")));
        QCOMPARE(item("mainContentSpace")->property("state").toString(), QStringLiteral("app_bottom"));
    }

    // Dragging the splitter keeps at least the minimum room on both sides.
    void splitterKeepsRoomForTiles_data()
    {
        QTest::addColumn<qreal>("position");
        QTest::addColumn<QString>("side");
        QTest::newRow("past the far end") << 1e6 << "far";
        QTest::newRow("before the start") << -50.0 << "near";
        QTest::newRow("in between") << 300.0 << "at";
    }

    void splitterKeepsRoomForTiles()
    {
        QFETCH(qreal, position);
        QFETCH(QString, side);
        QVERIFY(load(QStringLiteral("main.qml")));
        QQuickItem *space = item("mainContentSpace");
        QMetaObject::invokeMethod(space, "dragSplitter", Q_ARG(QVariant, position));
        auto *content = qvariant_cast<QQuickItem *>(space->property("content"));
        const qreal size = content->width();
        const qreal minSpace = space->property("minSpaceSize").toReal();
        QVERIFY(minSpace >= 100);
        const qreal expected = side == "far" ? size - minSpace : side == "near" ? minSpace : position;
        QCOMPARE(space->property("maxAppFraction").toReal() * size, expected);
    }

    // The status overlay shows the front's reports while the setting asks
    // for it; its close sign clears the setting.
    void detailedStatus()
    {
        front->m_qualityInfo = QStringLiteral("rtt 20 ms");
        front->m_numIntelDecoders = 2;
        QVERIFY(load(QStringLiteral("main.qml")));
        QQuickItem *status = item("detailedStatus");
        QVERIFY(!status->isVisible());
        h->settings()->setShowStatus(true);
        QTRY_VERIFY(status->isVisible());
        const QStringList lines = item("statusText")->property("text").toString().split('\n');
        QCOMPARE(lines.value(0), QStringLiteral("Brevonix Version %1  %2")
                                     .arg(h->context()->contextProperty("ApplicationVersion").toString(),
                                          h->context()->contextProperty("SvnRevision").toString()));
        QVERIFY(lines.contains(QStringLiteral("Quality: rtt 20 ms")));
        QVERIFY(lines.contains(QStringLiteral("using Intel Decoder (2)")));
        QVERIFY(!lines.join(' ').contains(QLatin1String("Intel Encoder")));
        QVERIFY(lines.last().startsWith(QLatin1String("Avg. render time: ")));
        front->setProperty("sendAudioInfo", QStringLiteral("G.722"));
        QVERIFY(item("statusText")->property("text").toString().contains(QLatin1String("Send Audio: G.722")));
        click(item("closeSign"));
        QVERIFY(!h->settings()->showStatus());
        QTRY_VERIFY(!status->isVisible());
    }

    // Without a zoom the first edition puts the first tile in the middle
    // column and the next two half a cell in from the sides of the second
    // row; a fourth tile (a third in the second edition) goes to the bottom.
    void editionTileRows()
    {
        QVERIFY(load(QStringLiteral("mainTarvel.qml")));
        QList<QQuickItem *> t = showTiles(4);
        QVERIFY(t[1]->y() > t[0]->y());
        QCOMPARE(t[1]->y(), t[2]->y());
        QVERIFY(t[3]->y() > t[1]->y());
        QVERIFY(t[1]->x() < t[0]->x() && t[0]->x() < t[2]->x());
        QQuickItem *area = t[0]->parentItem();
        const qreal left = t[1]->x(), right = area->width() - t[2]->x() - t[2]->width();
        QVERIFY2(qAbs(left - right) <= 2 + area->property("spacing").toReal() * 2,
                 qPrintable(QStringLiteral("%1 %2").arg(left).arg(right)));
        QVERIFY(t[1]->x() > t[0]->width() / 2 - 1);

        QVERIFY(load(QStringLiteral("mainTarvel2.qml")));
        t = showTiles(3);
        QCOMPARE(t[0]->y(), t[1]->y());
        QVERIFY(t[1]->x() > t[0]->x() + t[0]->width() - 1);
        QVERIFY(t[2]->y() > t[0]->y() + t[0]->height() - 1);
    }

    // Zooming a tile un-zooms the others; only the first three tiles (two
    // in the second edition) keep a zoom; a single tile never zooms.
    void editionZoom_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("keep");
        QTest::newRow("first edition") << "mainTarvel.qml" << 3;
        QTest::newRow("second edition") << "mainTarvel2.qml" << 2;
    }

    void editionZoom()
    {
        QFETCH(QString, file);
        QFETCH(int, keep);
        QVERIFY(load(file));
        QList<QQuickItem *> t = showTiles(1);
        QMetaObject::invokeMethod(t[0], "toggleZoom");
        QVERIFY(!t[0]->property("isZoomed").toBool());
        t = showTiles(5);
        for (int i = 0; i < t.size(); ++i) {
            front->calls.clear();
            QMetaObject::invokeMethod(t[i], "toggleZoom");
            QCOMPARE(front->calls, QStringList{QStringLiteral("slot_cursorpos()")});
            for (int j = 0; j < t.size(); ++j)
                QCOMPARE(t[j]->property("isZoomed").toBool(), j == i && i < keep);
        }
        QMetaObject::invokeMethod(t[0], "toggleZoom");
        QMetaObject::invokeMethod(t[0], "toggleZoom");
        QVERIFY(!t[0]->property("isZoomed").toBool());
    }

    // The name before the last "/" holds two fields: a zoomed tile shows the second.
    void editionTileName()
    {
        QVERIFY(load(QStringLiteral("mainTarvel.qml")));
        QQuickItem *tile = showTiles(1).value(0);
        const struct { const char *name; bool zoomed; const char *shown; } table[] = {
            {"Anna,Room 5/anna@example.org", false, "Anna"}, {"Anna,Room 5/anna@example.org", true, "Room 5"},
            {"Anna/anna@example.org", true, ""}, {"a/b,c/d", false, "a/b"}, {"", false, ""}};
        for (const auto &row : table) {
            QVariant shown;
            QMetaObject::invokeMethod(tile, "displayName", Q_RETURN_ARG(QVariant, shown),
                                      Q_ARG(QVariant, QString::fromUtf8(row.name)), Q_ARG(QVariant, row.zoomed));
            QCOMPARE(shown.toString(), QString::fromUtf8(row.shown));
        }
    }
};

QTEST_MAIN(ConferenceViewTest)
#include "conference_view_test.moc"
