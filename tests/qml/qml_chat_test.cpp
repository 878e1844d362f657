// The chat panel over a real message log: sending to the chosen target,
// received and system lines, links, and the target taken from a direct
// message. Contacts come from the local directory server.

#include "MessageLogModel.h"
#include "MySettings.h"
#include "ParticipantListModel.h"
#include "PanelsTestSupport.h"
#include "QmlTestHarness.h"

#include <QDesktopServices>
#include <QQmlContext>
#include <QQuickItemGrabResult>
#include <QtTest>

using namespace qmltest;

namespace {

const QByteArray kAccounts = R"([
 {"email": "me@x.org", "name": "Me", "contacts": ["cem@x.org", "bob@x.org"]},
 {"email": "cem@x.org", "name": "Cem", "online": 1},
 {"email": "bob@x.org", "name": "Bob", "online": 0}
])";

} // namespace

class QmlChatTest : public QObject
{
    Q_OBJECT
    std::unique_ptr<QmlTestHarness> m_harness;
    TestDirectory m_directory;
    std::unique_ptr<FrontStandIn> m_front;
    std::unique_ptr<ParticipantListModel> m_participants;
    std::unique_ptr<MessageLogModel> m_log;
    std::unique_ptr<PanelsHost> m_host;
    QObject *m_chat = nullptr;
    QList<QUrl> m_opened;

public slots:
    void openUrl(const QUrl &url) { m_opened << url; }

private:
    void typeAndSend(const QString &text)
    {
        QQuickItem *input = m_host->item(QStringLiteral("chatInput"));
        input->forceActiveFocus();
        input->setProperty("text", text);
        QTest::keyClick(input->window(), Qt::Key_Return);
    }

    // The delegate of log row `index`, scrolled into view.
    QQuickItem *row(int index)
    {
        auto *list = qobject_cast<QQuickItem *>(m_chat->property("list").value<QObject *>());
        QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, index), Q_ARG(int, 0));
        QQuickItem *item = nullptr;
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, index));
        return item;
    }

    // What a TextEdit shows, as plain text.
    static QString shownText(QQuickItem *edit)
    {
        QString shown;
        QMetaObject::invokeMethod(edit, "getText", Q_RETURN_ARG(QString, shown), Q_ARG(int, 0),
                                  Q_ARG(int, edit->property("length").toInt()));
        return shown;
    }

    // Clicks the first link of a text item (Text or TextEdit).
    static bool clickLink(QQuickItem *text)
    {
        const qreal y = text->property("font").value<QFont>().pixelSize() / 2.0 + 1;
        for (qreal x = 1; x < text->width(); x += 2) {
            QString link;
            QMetaObject::invokeMethod(text, "linkAt", Q_RETURN_ARG(QString, link), Q_ARG(qreal, x), Q_ARG(qreal, y));
            if (link.isEmpty())
                continue;
            const QPoint p = text->mapToScene(QPointF(x + 1, y)).toPoint();
            QTest::mouseClick(text->window(), Qt::LeftButton, Qt::NoModifier, p);
            return true;
        }
        return false;
    }

private slots:
    void initTestCase()
    {
        m_harness = std::make_unique<QmlTestHarness>();
        QVERIFY(m_directory.start(*m_harness, kAccounts, QStringLiteral("me@x.org")));
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "openUrl");
    }
    void init()
    {
        m_front = std::make_unique<FrontStandIn>();
        m_participants = std::make_unique<ParticipantListModel>();
        m_log = std::make_unique<MessageLogModel>();
        m_participants->addParticipant(0, m_front->nameMail);
        m_participants->addParticipant(3, QStringLiteral("Ann/ann@x.org"));
        m_harness->setContextObject(QStringLiteral("MyKorvan"), m_front.get());
        m_harness->setContextObject(QStringLiteral("ParticipantListModel"), m_participants.get());
        m_harness->setContextObject(QStringLiteral("MessageLogModel"), m_log.get());
        m_host = std::make_unique<PanelsHost>(*m_harness);
        QVERIFY(m_host->ok());
        QVERIFY(waitForFirstContacts(m_host->item(QStringLiteral("contactList"))));
        m_chat = m_host->panel(QStringLiteral("chatWindow"));
        m_host->setToolsState(QStringLiteral("chatWindow"));
        QmlTestHarness::wait(300);
        m_front->calls.clear();
        m_opened.clear();
    }
    void cleanup()
    {
        expectNoQmlWarnings(*m_harness);
        m_host.reset();
        m_harness->setContextObject(QStringLiteral("MyKorvan"), nullptr);
        m_harness->setContextObject(QStringLiteral("ParticipantListModel"), nullptr);
        m_harness->setContextObject(QStringLiteral("MessageLogModel"), nullptr);
        m_log.reset();
        m_participants.reset();
        m_front.reset();
    }
    void cleanupTestCase()
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        m_directory.stop();
        m_harness.reset();
    }

    // Return in the editor sends to the target when it is reachable, or says
    // why not.
    void sendToTarget_data()
    {
        QTest::addColumn<bool>("inCall");
        QTest::addColumn<QString>("toName");
        QTest::addColumn<QString>("toEmail");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("popUp"); // caption, empty: none
        QTest::addColumn<bool>("cleared");  // the editor was emptied
        QTest::newRow("whole conference") << true << "" << "" << " hello " << QStringList{"send_chat_message(,hello)"}
                                          << "" << true;
        QTest::newRow("blank text") << true << "" << "" << "   " << QStringList{} << "" << true;
        QTest::newRow("no call, no target") << false << "" << "" << "hello" << QStringList{} << "" << false;
        QTest::newRow("participant") << true << "Ann" << "ann@x.org" << "hi"
                                     << QStringList{"send_chat_message(Ann/ann@x.org,hi)"} << "" << true;
        QTest::newRow("online contact, no call") << false << "Cem" << "cem@x.org" << "hi"
                                                 << QStringList{"send_chat_message(Cem/cem@x.org,hi)"} << "" << true;
        QTest::newRow("offline contact") << true << "Bob" << "bob@x.org" << "hi" << QStringList{} << "User Offline"
                                         << false;
        QTest::newRow("participant after the call") << false << "Ann" << "ann@x.org" << "hi" << QStringList{}
                                                    << "Not found" << false;
    }
    void sendToTarget()
    {
        QFETCH(bool, inCall);
        QFETCH(QString, toName);
        QFETCH(QString, toEmail);
        QFETCH(QString, text);
        QFETCH(QStringList, calls);
        QFETCH(QString, popUp);
        QFETCH(bool, cleared);
        m_front->setInCall(inCall);
        PanelsHost::call(m_chat, "writeTo", {toName, toEmail});
        typeAndSend(text);
        QCOMPARE(m_front->calls, calls);
        QCOMPARE(m_host->lastPopUp().value(QStringLiteral("caption")).toString(), popUp);
        QCOMPARE(m_host->item(QStringLiteral("chatInput"))->property("text").toString(), cleared ? QString() : text);
    }

    void notFoundNamesTheList()
    {
        PanelsHost::call(m_chat, "writeTo", {QStringLiteral("Zed"), QStringLiteral("zed@x.org")});
        const QString lines[2] = {QStringLiteral("The user is not in your contact list."),
                                  QStringLiteral("The user is not in your contact list or the current conference.")};
        for (bool inCall : {false, true}) {
            m_front->setInCall(inCall);
            typeAndSend(QStringLiteral("hi"));
            QCOMPARE(m_host->lastPopUp().value(QStringLiteral("body")).toString(),
                     QStringLiteral("Could not find Zed/zed@x.org\n") + lines[inCall]);
        }
        QVERIFY(m_front->calls.isEmpty());
    }

    // A received line and a system line as the log shows them; their names
    // are links that make the participant the target.
    void receivedLines()
    {
        m_log->addChatMessage(QStringLiteral("Ann/ann@x.org"), QString(), QStringLiteral("hello"), false, false);
        m_log->addSystemMessage(QStringLiteral("Ann/ann@x.org"), QStringLiteral("%1 joined the conference"), false);
        QmlTestHarness::wait(100);
        QCOMPARE(m_chat->property("unreadMarkerAt").toInt(), 0);
        QQuickItem *chat = row(0);
        QVERIFY(chat);
        QQuickItem *header = findIn(chat, QStringLiteral("chatHeader"));
        QVERIFY(header->property("text").toString().contains(QLatin1String(">Ann</a></b>")));
        QCOMPARE(shownText(findIn(chat, QStringLiteral("chatText"))), QStringLiteral("hello"));
        QVERIFY(!findIn(chat, QStringLiteral("chatTime"))->property("text").toString().isEmpty());
        QQuickItem *system = findIn(row(1), QStringLiteral("systemText"));
        QVERIFY(system->property("text").toString().contains(QLatin1String(">Ann</a></b> joined the conference")));

        QVERIFY(clickLink(system));
        QCOMPARE(m_chat->property("toName").toString(), QStringLiteral("Ann"));
        QCOMPARE(m_chat->property("toEmail").toString(), QStringLiteral("ann@x.org"));
        QCOMPARE(m_host->item(QStringLiteral("tools"))->state(), QStringLiteral("chatWindow"));
    }

    // The chat body is rich text: what the front made of a peer's markup
    // shows as written, and only its web link is a link.
    void peerMarkupShowsAsWritten()
    {
        m_log->addChatMessage(QStringLiteral("Ann/ann@x.org"), QString(),
                              QStringLiteral("<span style='white-space:pre-wrap'>&lt;img src=&#39;ftp://h/p.png&#39;&gt;\n"
                                             "<a href='http://x.example'>http://x.example</a> </span>"),
                              false, false);
        QmlTestHarness::wait(100);
        QQuickItem *body = findIn(row(0), QStringLiteral("chatText"));
        QVERIFY(body);
        QCOMPARE(body->property("textFormat").toInt(), int(Qt::RichText));
        QCOMPARE(shownText(body), QStringLiteral("<img src='ftp://h/p.png'>\u2029http://x.example ")); // a kept line break
    }

    // A target that went offline is dropped when the panel opens again.
    void offlineTargetDropped()
    {
        PanelsHost::call(m_chat, "writeTo", {QStringLiteral("Cem"), QStringLiteral("cem@x.org")});
        m_host->setToolsState(QString());
        QmlTestHarness::wait(250);
        m_host->setToolsState(QStringLiteral("chatWindow"));
        QmlTestHarness::wait(250);
        QCOMPARE(m_chat->property("toName").toString(), QStringLiteral("Cem")); // still online
        m_host->setToolsState(QString());
        emit m_front->contactChangedState(QStringLiteral("Cem/cem@x.org"), false, false, false, false);
        m_host->setToolsState(QStringLiteral("chatWindow"));
        QmlTestHarness::wait(250);
        QCOMPARE(m_chat->property("toName").toString(), QString());
        QCOMPARE(m_chat->property("toEmail").toString(), QString());
    }

    // The line above the first unread message: set while the panel is
    // closed, kept when it opens, dropped when it closes read to the end.
    void unreadLine()
    {
        m_host->setToolsState(QString());
        QmlTestHarness::wait(250);
        m_log->addChatMessage(m_front->nameMail, QString(), QStringLiteral("mine"), false, true);
        m_log->addChatMessage(QStringLiteral("Ann/ann@x.org"), QString(), QStringLiteral("one"), false, false);
        m_log->addChatMessage(QStringLiteral("Ann/ann@x.org"), QString(), QStringLiteral("two"), false, false);
        QCOMPARE(m_log->unreadMessages(), 2);
        QCOMPARE(m_chat->property("unreadMarkerAt").toInt(), 1);
        m_host->setToolsState(QStringLiteral("chatWindow"));
        QmlTestHarness::wait(400);
        QCOMPARE(m_log->unreadMessages(), 0);
        QQuickItem *marker = findIn(row(1), QStringLiteral("unreadMarker"));
        QVERIFY(marker->isVisible());
        m_host->setToolsState(QString());
        QmlTestHarness::wait(250);
        QCOMPARE(m_chat->property("unreadMarkerAt").toInt(), -1);
    }

    // A direct message from someone else answers its sender, unless a target
    // is set or something is being written.
    void directMessageTakesSender_data()
    {
        QTest::addColumn<QString>("typing");
        QTest::addColumn<QString>("presetName");
        QTest::addColumn<QString>("toName");
        QTest::newRow("nothing written") << "" << "" << "Ann";
        QTest::newRow("editor in use") << "draft" << "" << "";
        QTest::newRow("target set") << "" << "Cem" << "Cem";
    }
    void directMessageTakesSender()
    {
        QFETCH(QString, typing);
        QFETCH(QString, presetName);
        QFETCH(QString, toName);
        m_front->setInCall(true);
        m_host->item(QStringLiteral("chatInput"))->setProperty("text", typing);
        PanelsHost::call(m_chat, "writeTo",
                         {presetName, presetName.isEmpty() ? QString() : QStringLiteral("cem@x.org")});
        m_log->addChatMessage(QStringLiteral("Ann/ann@x.org"), m_front->nameMail, QStringLiteral("psst"), true, false);
        QCOMPARE(m_chat->property("toName").toString(), toName);
        QCOMPARE(m_host->item(QStringLiteral("toInput"))->property("text").toString(),
                 toName.isEmpty() ? QStringLiteral("Conference") : toName);
        QQuickItem *header = findIn(row(0), QStringLiteral("chatHeader"));
        QVERIFY(header->property("text").toString().endsWith(QStringLiteral(" \u2192 Me")));
        QCOMPARE(header->property("color").value<QColor>(), QColor(QStringLiteral("#b82025")));
    }

    // The links of a message (the front makes the first address one) open
    // with the system.
    void linksOpenWithSystem()
    {
        m_log->addChatMessage(QStringLiteral("Ann/ann@x.org"), QString(),
                              QStringLiteral("<span style='white-space:pre-wrap'><a href='http://example.org/x'>"
                                             "http://example.org/x</a> see</span>"),
                              false, false);
        QmlTestHarness::wait(100);
        QQuickItem *text = findIn(row(0), QStringLiteral("chatText"));
        QVERIFY(clickLink(text));
        QCOMPARE(m_opened, QList<QUrl>{QUrl(QStringLiteral("http://example.org/x"))});
    }

    // Links, in the chat text and in system lines, take the window's blue,
    // never the toolkit's default one.
    void linksInTheWindowsBlue()
    {
        m_log->addChatMessage(QStringLiteral("Ann/ann@x.org"), QString(),
                              QStringLiteral("<a href='http://example.org/x'>http://example.org/x</a>"), false, false);
        m_log->addSystemMessage(QStringLiteral("Ann/ann@x.org"), QStringLiteral("Call from %1"), false);
        QmlTestHarness::wait(100);
        for (QQuickItem *text : {findIn(row(0), QStringLiteral("chatText")), findIn(row(1), QStringLiteral("systemText"))}) {
            QVERIFY(text);
            QSharedPointer<QQuickItemGrabResult> grab = text->grabToImage();
            QSignalSpy ready(grab.data(), &QQuickItemGrabResult::ready);
            QVERIFY(ready.wait(5000));
            const QImage img = grab->image();
            int ours = 0;
            int toolkit = 0;
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x) {
                    const QRgb p = img.pixel(x, y);
                    if (qAlpha(p) < 250)
                        continue;
                    ours += std::abs(qRed(p) - 0x3d) + std::abs(qGreen(p) - 0x7f) + std::abs(qBlue(p) - 0xa6) < 24;
                    toolkit += qRed(p) < 40 && qGreen(p) < 40 && qBlue(p) > 200;
                }
            QVERIFY2(ours > 10, qPrintable(text->objectName()));
            QCOMPARE(toolkit, 0);
        }
    }

    // During a call the opened panel puts the caret into the editor, which
    // shows as a field of its own.
    void editorIsAFieldWithACaret()
    {
        m_host->setToolsState(QString());
        m_front->setInCall(true);
        QmlTestHarness::wait(300);
        m_host->setToolsState(QStringLiteral("chatWindow"));
        QQuickItem *input = m_host->item(QStringLiteral("chatInput"));
        QTRY_VERIFY(input->hasActiveFocus());
        QVERIFY(input->property("cursorVisible").toBool());
        QQuickItem *field = m_host->item(QStringLiteral("chatField"));
        QVERIFY(field && field->isVisible());
        const QRectF caret = input->mapRectToItem(field, input->property("cursorRectangle").toRectF());
        QVERIFY(QRectF(0, 0, field->width(), field->height()).contains(caret));
        QCOMPARE(field->property("color").value<QColor>(), QColor(Qt::white));
        QCOMPARE(field->property("border").value<QObject *>()->property("color").value<QColor>(), QColor("#73aac7"));
        // Typing goes into the field.
        QTest::keyClick(input->window(), Qt::Key_H);
        QCOMPARE(input->property("text").toString(), QStringLiteral("h"));
    }

    // Typing in the "To:" field offers the online targets; the keys pick one
    // and move on to the editor.
    void suggestions()
    {
        m_front->setInCall(true);
        QQuickItem *to = m_host->item(QStringLiteral("toInput"));
        QQuickItem *field = to->property("input").value<QQuickItem *>();
        field->forceActiveFocus();
        field->setProperty("text", QString());
        QTest::keyClick(to->window(), 'A');
        QTest::keyClick(to->window(), 'N');
        QQuickItem *list = m_host->item(QStringLiteral("suggestionList"));
        QCOMPARE(list->property("count").toInt(), 2); // the conference, then Ann
        QCOMPARE(list->property("currentIndex").toInt(), -1);
        QTest::keyClick(to->window(), Qt::Key_Down);
        QTest::keyClick(to->window(), Qt::Key_Down);
        QCOMPARE(list->property("currentIndex").toInt(), 1);
        QTest::keyClick(to->window(), Qt::Key_Return);
        QCOMPARE(m_chat->property("toName").toString(), QStringLiteral("Ann"));
        QCOMPARE(m_chat->property("toEmail").toString(), QStringLiteral("ann@x.org"));
        QVERIFY(m_host->item(QStringLiteral("chatInput"))->hasActiveFocus());
        QCOMPARE(to->property("text").toString(), QStringLiteral("Ann"));

        // A typed name and address that is no target leaves the conference.
        field->forceActiveFocus();
        field->setProperty("text", QStringLiteral("Zed/zed@x.org"));
        m_host->item(QStringLiteral("chatInput"))->forceActiveFocus();
        QCOMPARE(m_chat->property("toName").toString(), QStringLiteral("Zed"));
        field->forceActiveFocus();
        field->setProperty("text", QString());
        m_host->item(QStringLiteral("chatInput"))->forceActiveFocus();
        QCOMPARE(m_chat->property("toName").toString(), QString());
        QCOMPARE(to->property("text").toString(), QStringLiteral("Conference"));
    }

    // The file transfer asks first, naming the target, then sends the file.
    void fileTransfer()
    {
        m_front->setInCall(true);
        QmlTestHarness::wait(50);
        clickItem(m_host->item(QStringLiteral("chatFileTransButton")));
        QCOMPARE(m_host->lastPopUp().value(QStringLiteral("body")).toString(),
                 QStringLiteral("Do you want to tranfer a file to all participants in the conference?"));
        PanelsHost::call(m_chat, "fileChosen", {QStringLiteral("Ann/ann@x.org"),
                                                 QVariantList{QUrl(QStringLiteral("file:///tmp/a.txt"))}});
        QCOMPARE(m_front->calls, QStringList{"slot_send_file(Ann/ann@x.org,file:///tmp/a.txt)"});
    }
};

QTEST_MAIN(QmlChatTest)
#include "qml_chat_test.moc"
