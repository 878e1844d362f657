// The root scene: views and pop-ups by name, the pop-up frame's keys and
// callbacks, and the calling and invitation pop-ups against a fake front.

#include "PopUpCallback.h"
#include "QmlTestHarness.h"

#include "MySettings.h"
#include "tests/support/HttpResponder.h"

#include <QQmlEngine>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>

using qmltest::QmlTestHarness;

namespace {

// Loads the root scene manager.qml once and opens pop-ups in it by emitting the view manager's
// loadView signal, then works them by keys, clicks and signals of a fake front. The fake is known
// to QML as MyKorvan: its slots append a line to calls, and the tests emit its signals to play the
// front's answers. open() returns the pop-up that was added to the view container, and a test sees
// a pop-up close when the container's child count falls. After each test cleanup() deletes the
// remaining pop-ups, clears calls and fails on collected QML warnings. The message handler and its
// two variables serve statusAndMissingView().
QtMessageHandler s_previousHandler = nullptr;
// Atomic because Qt runs a message handler in whichever thread logs, while the test polls the flag
// from its own.
std::atomic<bool> s_sawLoadError{false};

// Notes the view manager's load error and hands every message on to QtTest.
void watchLoadError(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // A prefix match, as the details of the error follow the file name.
    if (text.startsWith(QLatin1String("Error loading component: NoSuchView.qml")))
        s_sawLoadError = true;
    // Passing the message on lets QtTest match it against ignoreMessage(). The pointer is null
    // until qInstallMessageHandler() has returned, and a message from another thread could come
    // before that.
    if (s_previousHandler)
        s_previousHandler(type, context, text);
}

// The front's part that the call pop-ups use; records the calls.
class FakeFront : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY isConnectedChanged)
public:
    bool isConnected() const { return m_connected; }
    // Emits even if the state stays the same. The state outlasts a test, so a test that depends on
    // it sets it first.
    void setConnected(bool state)
    {
        m_connected = state;
        emit isConnectedChanged(state);
    }
    // One entry for each slot call, in call order, so that comparing the whole list checks order
    // and absence of further calls as well.
    QStringList calls;

signals:
    void isConnectedChanged(bool state);
    // Nothing in the fake emits these three call signals; the tests do so to play the front's
    // answers.
    void callCreated(QString callee);
    void callCreationEnded();
    void callFailed(QString participant_name, int reason, QString err_text);

public slots:
    void slot_start_call(QString target) { calls << QStringLiteral("start ") + target; }
    void slot_cancel_call(QString target) { calls << QStringLiteral("cancel ") + target; }
    void slot_accept_call(QString caller) { calls << QStringLiteral("accept ") + caller; }
    void slot_reject_call(QString caller) { calls << QStringLiteral("reject ") + caller; }
    void slot_playSound(QString wav, bool beep) { calls << QStringLiteral("sound %1 %2").arg(wav, beep ? "true" : "false"); }
    // Lets QML leave out the second argument. Both forms are recorded alike, for example "sound
    // wait.wav false".
    void slot_playSound(QString wav) { slot_playSound(wav, false); }
    // The flag goes through arg() as a number, so true is recorded as 1, unlike the words used for
    // slot_playSound().
    void slot_sendRefresh(QString target, bool update) { calls << QStringLiteral("refresh %1 %2").arg(target).arg(update); }
    void slot_openRecordFolder() { calls << QStringLiteral("open folder"); }
    void slot_playRecord() { calls << QStringLiteral("play record"); }

private:
    bool m_connected = false;
};

} // namespace

// The tests share one harness and one fake front, so the connection state, the settings and the
// restart counter carry over from test to test. Pop-ups and recorded calls do not.
class QmlViewManagerTest : public QObject
{
    Q_OBJECT
    std::unique_ptr<QmlTestHarness> m_h;
    FakeFront m_front;

    QQuickItem *container() const { return m_h->find<QQuickItem>(QStringLiteral("viewContainer")); }

    // Opens `file` through the manager's loadView signal; returns the new child.
    QQuickItem *open(const QString &file, const QVariantMap &params = {})
    {
        // The arrival is seen as growth over this count, so pop-ups that are already open do no
        // harm. One that is closing should be gone before the call: if it left during the wait,
        // the count might not grow.
        const int before = container()->childItems().size();
        emit m_h->manager()->loadView(file, params);
        // Loading may take several turns of the event loop. On a timeout the result is null, which
        // callers check with QVERIFY.
        if (!QTest::qWaitFor([&] { return container()->childItems().size() > before; }, 3000))
            return nullptr;
        return container()->childItems().last();
    }

    QQuickItem *child(QQuickItem *popUp, const char *name) const
    {
        return popUp->findChild<QQuickItem *>(QLatin1String(name));
    }

    void click(QQuickItem *item)
    {
        QTest::mouseClick(m_h->view(), Qt::LeftButton, Qt::NoModifier,
                          item->mapToScene({item->width() / 2, item->height() / 2}).toPoint());
    }

    void closeAll()
    {
        // Deletes at once, without the fade or an answer to the front. childItems() returns a copy
        // of the list, so deleting items does not disturb the loop.
        for (QQuickItem *c : container()->childItems())
            delete c;
        // Cleared last, so that a call made while a pop-up is destroyed does not reach the next
        // test.
        m_front.calls.clear();
    }

private slots:
    void initTestCase()
    {
        m_h = std::make_unique<QmlTestHarness>();
        m_h->setContextObject(QStringLiteral("MyKorvan"), &m_front);
        // Loaded after the context object is set, so that QML can resolve MyKorvan from its first
        // binding on.
        QVERIFY(m_h->load(QStringLiteral("manager.qml")));
        QVERIFY(QTest::qWaitForWindowExposed(m_h->view()));
        QVERIFY(container());
    }
    // Ends the scene while the fake front still lives. m_front is declared after m_h, so without
    // this it would be destroyed first, with QML objects still bound to it.
    void cleanupTestCase() { m_h.reset(); }
    void cleanup()
    {
        // Pop-ups go before the warnings are read, so that warnings from their destruction count
        // for this test too.
        closeAll();
        QVERIFY2(m_h->warnings().isEmpty(), qPrintable(m_h->warnings().join('\n')));
    }

    void statusAndMissingView()
    {
        emit m_h->manager()->statusUpdate(QStringLiteral("connecting to server..."));
        QCOMPARE(m_h->find(QStringLiteral("statusText"))->property("text").toString(),
                 QStringLiteral("connecting to server..."));
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Error loading component: NoSuchView.qml\n"));
        // The component loads asynchronously: wait for its error, however late it comes.
        s_sawLoadError = false;
        // The handler replaced here is QtTest's own. It gets each message through watchLoadError()
        // and is put back after the wait, so that later tests run with it directly.
        s_previousHandler = qInstallMessageHandler(watchLoadError);
        emit m_h->manager()->loadView(QStringLiteral("NoSuchView.qml"), {});
        QTRY_VERIFY_WITH_TIMEOUT(s_sawLoadError.load(), 20000);
        qInstallMessageHandler(s_previousHandler);
        // The failed load must not leave an empty item behind.
        QCOMPARE(container()->childItems().size(), 0);
    }

    void popUpParametersAndCallback()
    {
        PopUpCallback callback;
        QSignalSpy accepted(&callback, &PopUpCallback::popUpAccepted);
        QSignalSpy destroyed(&callback, &PopUpCallback::popUpDestroyed);
        // The pop-up logs its body as a debug message. ignoreMessage() has to come before open();
        // it also fails the test if the message does not come.
        QTest::ignoreMessage(QtDebugMsg, "first\nsecond");
        QQuickItem *p = open(QStringLiteral("PopUp.qml"),
                             {{"caption", "Title"}, {"body", "first\nsecond"}, {"objectName", "msg"},
                              {"callbackObject", QVariant::fromValue<QObject *>(&callback)}});
        QVERIFY(p);
        QCOMPARE(p->objectName(), QStringLiteral("msg"));
        QCOMPARE(p->property("caption").toString(), QStringLiteral("Title"));
        QVERIFY(child(p, "popUpBody")->property("text").toString().contains(QLatin1String("second")));
        QVERIFY(!child(p, "popUpButton2")->isVisible());
        QVERIFY(!p->property("allowCancel").toBool());
        QTRY_COMPARE(p->opacity(), 1.0);
        // Without a second button Escape does nothing; Return accepts.
        QTest::keyClick(m_h->view(), Qt::Key_Escape);
        // Time for a wrongly started close to show itself before the count is checked.
        QTest::qWait(200);
        QCOMPARE(container()->childItems().size(), 1);
        QTest::keyClick(m_h->view(), Qt::Key_Return);
        QCOMPARE(accepted.count(), 1);
        QTRY_COMPARE(container()->childItems().size(), 0);
        // The signals come at different times: accepted with the key press, destroyed after the
        // pop-up has faded out and left the container.
        QCOMPARE(destroyed.count(), 1);
    }

    void twoButtonsAndRejection()
    {
        PopUpCallback callback;
        QSignalSpy rejected(&callback, &PopUpCallback::popUpRejected);
        QSignalSpy accepted(&callback, &PopUpCallback::popUpAccepted);
        QQuickItem *p = open(QStringLiteral("PopUp.qml"),
                             {{"body", "b"}, {"buttonText1", "Yes"}, {"buttonText2", "No"},
                              {"callbackObject", QVariant::fromValue<QObject *>(&callback)}});
        QVERIFY(p);
        QTRY_COMPARE(p->opacity(), 1.0);
        QVERIFY(child(p, "popUpButton2")->isVisible());
        click(child(p, "popUpButton2"));
        // Checked right after the click: the answer is given at once and does not wait for the
        // fade.
        QCOMPARE(rejected.count(), 1);
        QCOMPARE(accepted.count(), 0);
        QTRY_COMPARE(container()->childItems().size(), 0);
    }

    // Closing a pop-up with doQuit quits after the fade, also by Escape; with
    // restartOnQuit the restart is asked for first.
    void doQuit_data()
    {
        QTest::addColumn<bool>("restart");
        QTest::newRow("quit") << false;
        QTest::newRow("restart") << true;
    }
    void doQuit()
    {
        QFETCH(bool, restart);
        QSignalSpy quit(m_h->engine(), &QQmlEngine::quit);
        // The harness is shared by both rows and its counter goes on counting, so the test
        // compares the difference.
        const int restarts = m_h->manager()->restarts;
        QQuickItem *p = open(QStringLiteral("PopUp.qml"), {{"body", "bye"}, {"buttonText2", "Cancel"},
                                                           {"doQuit", true}, {"restartOnQuit", restart}});
        QVERIFY(p);
        QTRY_COMPARE(p->opacity(), 1.0);
        // Escape works here because buttonText2 gives the pop-up a second button; a pop-up with
        // one button ignores it.
        QTest::keyClick(m_h->view(), Qt::Key_Escape);
        QTest::qWait(50);
        QCOMPARE(quit.count(), 0); // still fading
        QTRY_COMPARE(quit.count(), 1);
        // Read after quit has come, so a restart asked for later than the quit would be missed and
        // fail the row.
        QCOMPARE(m_h->manager()->restarts, restarts + (restart ? 1 : 0));
    }

    // The link line opens the linked view and cancels the quit.
    void linkLine()
    {
        QSignalSpy quit(m_h->engine(), &QQmlEngine::quit);
        // linkedViewParams is handed to the linked view as its own parameters, which is where the
        // body "linked" checked below comes from.
        QQuickItem *p = open(QStringLiteral("PopUp.qml"),
                             {{"body", "login failed"}, {"doQuit", true}, {"linkText", "Log in again"},
                              {"linkedView", "PopUp.qml"}, {"linkedViewParams", QVariantMap{{"body", "linked"}}}});
        QVERIFY(p);
        QTRY_COMPARE(p->opacity(), 1.0);
        QTest::ignoreMessage(QtDebugMsg, "linked");
        click(child(p, "popUpLink"));
        QTRY_COMPARE(container()->childItems().size(), 1);
        QCOMPARE(container()->childItems().first()->property("body").toString(), QStringLiteral("linked"));
        QCOMPARE(quit.count(), 0);
    }

    void handlersOfQmlCallers()
    {
        QObject *root = m_h->root();
        const QVariantMap params{{"body", "x"}};
        QTest::ignoreMessage(QtDebugMsg, "x");
        // Functions written in QML take their arguments as QVariant, so each one is wrapped. The
        // empty third one means that the caller passes no handlers.
        QMetaObject::invokeMethod(root, "loadView", Q_ARG(QVariant, QStringLiteral("PopUp.qml")),
                                  Q_ARG(QVariant, params), Q_ARG(QVariant, QVariant()));
        QTRY_COMPARE(container()->childItems().size(), 1);
        // Handlers: a QML caller connects "accepted" to its own function.
        QQmlComponent c(m_h->engine());
        // The caller is written in QML because a handler has to be a JavaScript function. Its
        // closure counts in hits, which the test reads from outside.
        c.setData("import QtQuick 2.15\nQtObject { property int hits: 0\n"
                  "  function go(top) { top.loadView(\"PopUp.qml\", {body: \"y\"}, {accepted: function() { hits++ }}) } }",
                  QUrl(QStringLiteral("qrc:///qmltest/Caller.qml")));
        std::unique_ptr<QObject> caller(c.create(m_h->context()));
        QVERIFY(caller);
        QMetaObject::invokeMethod(caller.get(), "go", Q_ARG(QVariant, QVariant::fromValue<QObject *>(root)));
        // Two, because the first pop-up is still open; the new one is the last child.
        QTRY_COMPARE(container()->childItems().size(), 2);
        QQuickItem *p = container()->childItems().last();
        QTRY_COMPARE(p->opacity(), 1.0);
        click(child(p, "popUpButton1"));
        QCOMPARE(caller->property("hits").toInt(), 1);
    }

    void callingPopUp()
    {
        // Without a connection the pop-up exists but stays hidden and places no call. Connecting
        // shows it and starts the call, both before setConnected() returns.
        m_front.setConnected(false);
        QQuickItem *p = open(QStringLiteral("PopUpCalling.qml"), {{"callee", "bob"}, {"retry", true}});
        QVERIFY(p);
        QVERIFY(!p->isVisible());
        QVERIFY(m_front.calls.isEmpty());
        QCOMPARE(m_h->root()->property("callingPopUp").value<QQuickItem *>(), p);
        m_front.setConnected(true);
        QVERIFY(p->isVisible());
        QCOMPARE(m_front.calls, QStringList{"start bob"});
        QCOMPARE(p->property("caption").toString(), QStringLiteral("Calling bob"));
        QCOMPARE(p->property("body").toString(), QStringLiteral("Searching for bob..."));
        emit m_front.callCreated(QStringLiteral("bob"));
        QCOMPARE(p->property("body").toString(), QStringLiteral("Calling bob..."));

        // The wait tone every 3 s (shortened here) while no retry is pending.
        auto *tone = p->findChild<QObject *>(QStringLiteral("waitToneTimer"));
        QVERIFY(tone);
        QCOMPARE(tone->property("interval").toInt(), 3000);
        QVERIFY(tone->property("running").toBool());
        tone->setProperty("interval", 30);
        QTRY_VERIFY(m_front.calls.contains(QStringLiteral("sound wait.wav false")));
        // Back to the long interval, so that further tones do not get into the lists of calls
        // compared below.
        tone->setProperty("interval", 3000);

        // A failure other than rejected/cancelled retries after 30 s.
        emit m_front.callFailed(QStringLiteral("bob"), 5, QStringLiteral("not found"));
        auto *retry = p->findChild<QObject *>(QStringLiteral("retryTimer"));
        QVERIFY(retry->property("running").toBool());
        QVERIFY(!tone->property("running").toBool());
        QVERIFY(p->property("body").toString().startsWith(QLatin1String("not found\n\nAutomatically retry in ")));
        m_front.calls.clear();
        // Shortens the wait, which is 30 s in use. The restart makes the timer count the new
        // interval from now.
        retry->setProperty("interval", 30);
        QMetaObject::invokeMethod(retry, "restart");
        // value(0) gives an empty string for an empty list, so the check can be repeated safely
        // until the call arrives.
        QTRY_COMPARE(m_front.calls.value(0), QStringLiteral("start bob"));
        QCOMPARE(p->property("body").toString(), QStringLiteral("Searching for bob..."));

        // A second call cancels the first, which stays until the front ends it.
        m_front.calls.clear();
        QQuickItem *second = open(QStringLiteral("PopUpCalling.qml"), {{"callee", "carol"}});
        QVERIFY(second);
        // The order matters: the first call is cancelled before the second one starts. The root's
        // callingPopUp then points to the second.
        QCOMPARE(m_front.calls, (QStringList{"cancel bob", "start carol"}));
        QCOMPARE(m_h->root()->property("callingPopUp").value<QQuickItem *>(), second);
        // One signal from the front closes both pop-ups, the cancelled one and the current one.
        emit m_front.callCreationEnded();
        QTRY_COMPARE(container()->childItems().size(), 0);
    }

    void callingPopUpFailure_data()
    {
        QTest::addColumn<bool>("retry");
        QTest::addColumn<int>("reason");
        // Reason 5 is the one that callingPopUp() sees retried, so in this row the retry flag
        // alone prevents it. Reasons 0 and 4 prevent a retry even with the flag set.
        QTest::newRow("no retry") << false << 5;
        QTest::newRow("rejected") << true << 0;
        QTest::newRow("cancelled") << true << 4;
    }
    void callingPopUpFailure()
    {
        QFETCH(bool, retry);
        QFETCH(int, reason);
        m_front.setConnected(true);
        QQuickItem *p = open(QStringLiteral("PopUpCalling.qml"), {{"callee", "dan"}, {"retry", retry}});
        QVERIFY(p);
        QTest::ignoreMessage(QtDebugMsg, "busy here");
        // The front spells the name "Dan" where the callee is "dan". The failure still has to
        // reach this pop-up, and the message that replaces it shows the front's spelling.
        emit m_front.callFailed(QStringLiteral("Dan"), reason, QStringLiteral("busy here"));
        QVERIFY(!p->findChild<QObject *>(QStringLiteral("retryTimer"))->property("running").toBool());
        QTRY_COMPARE(container()->childItems().size(), 1);
        QQuickItem *msg = container()->childItems().first();
        QCOMPARE(msg->property("caption").toString(), QStringLiteral("Dan"));
        QCOMPARE(msg->property("body").toString(), QStringLiteral("busy here"));
    }

    void callingPopUpCancel()
    {
        m_front.setConnected(true);
        QQuickItem *p = open(QStringLiteral("PopUpCalling.qml"), {{"callee", "eve"}});
        QVERIFY(p);
        QTRY_COMPARE(p->opacity(), 1.0);
        QTest::keyClick(m_h->view(), Qt::Key_Escape); // no second button: nothing
        QCOMPARE(m_front.calls, QStringList{"start eve"});
        // Return presses the one button there is, which in this pop-up cancels the call.
        QTest::keyClick(m_h->view(), Qt::Key_Return);
        QCOMPARE(m_front.calls, (QStringList{"start eve", "cancel eve"}));
        QTRY_COMPARE(container()->childItems().size(), 0);
    }

    // The contact-request answer goes to the directory (values
    // percent-encoded); then the front refreshes the contact and the pop-up
    // goes away.
    void contactRequest_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::addColumn<QString>("operation");
        QTest::newRow("accept") << true << "buddylist_save.php";
        QTest::newRow("reject") << false << "buddylist_delete.php";
    }
    void contactRequest()
    {
        QFETCH(bool, accept);
        QFETCH(QString, operation);
        HttpResponder peer;
        // The directory's address is a prefix: the operation's file name is appended to it, so the
        // request path becomes "/dir/buddylist_save.php" or "/dir/buddylist_delete.php".
        m_h->settings()->setDatabase(peer.url(QStringLiteral("/dir/")));
        m_h->settings()->setUserMail(QStringLiteral("me+1@example.org"));
        QQuickItem *p = open(QStringLiteral("PopUpBuddyAdd.qml"),
                             {{"buddy_email", "ann&co@example.org"}, {"buddy_name", "Ann"},
                              {"buddy_company", "Co"}, {"buddy_country", "NO"}});
        QVERIFY(p);
        QCOMPARE(p->objectName(), QStringLiteral("popUpBuddyAdd"));
        QVERIFY(p->property("body").toString().startsWith(QLatin1String("Email:\tann&co@example.org\nName:\tAnn")));
        QTRY_COMPARE(p->opacity(), 1.0);
        QTest::keyClick(m_h->view(), accept ? Qt::Key_Return : Qt::Key_Escape);
        QTRY_COMPARE(peer.requests.size(), 1);
        // The addresses contain the characters that would break a query: a bare "&" would start a
        // new parameter, and "+" may be read as a space. They arrive as %26 and %2B, and "@" as
        // %40.
        QCOMPARE(peer.requests[0], QStringLiteral("GET /dir/%1?teilnehmer_mail=me%2B1%40example.org"
                                                  "&buddy_mail=ann%26co%40example.org HTTP/1.1").arg(operation));
        QTRY_COMPARE(container()->childItems().size(), 0);
        // Accepting and rejecting end in the same refresh, with the contact as "name/address". No
        // wait is needed, since the pop-up leaves after the refresh.
        QCOMPARE(m_front.calls, QStringList{"refresh Ann/ann&co@example.org 1"});
    }

    void recordPopUp()
    {
        for (bool accept : {true, false}) {
            QQuickItem *p = open(QStringLiteral("PopUpRecord.qml"));
            QVERIFY(p);
            QTRY_COMPARE(p->opacity(), 1.0);
            QTest::keyClick(m_h->view(), accept ? Qt::Key_Return : Qt::Key_Escape); // Escape plays the file
            QTRY_COMPARE(container()->childItems().size(), 0);
        }
        // Both passes are recorded in one list: Return opened the folder first, then Escape played
        // the file. Escape is thus a second action in this pop-up and not a plain dismissal.
        QCOMPARE(m_front.calls, (QStringList{"open folder", "play record"}));
    }

    void invitationRings()
    {
        QQuickItem *p = open(QStringLiteral("PopUpInvite.qml"), {{"caller", "frank"}});
        QVERIFY(p);
        QCOMPARE(p->property("caption").toString(), QStringLiteral("incoming call from"));
        QCOMPARE(p->property("body").toString(), QStringLiteral("frank"));
        auto *ring = p->findChild<QObject *>(QStringLiteral("ringTimer"));
        QCOMPARE(ring->property("interval").toInt(), 3000);
        QVERIFY(ring->property("running").toBool());
        ring->setProperty("interval", 20);
        QTRY_VERIFY(m_front.calls.size() >= 3);
        // The second argument alternates, starting with true for the first ring, so three entries
        // are needed to see the change in both directions.
        QCOMPARE(m_front.calls.mid(0, 3),
                 (QStringList{"sound ring.wav true", "sound ring.wav false", "sound ring.wav true"}));
        // Stops the ringing before calls is cleared, so that the answer is the one entry left to
        // compare.
        ring->setProperty("running", false);
        m_front.calls.clear();
        QTest::keyClick(m_h->view(), Qt::Key_Escape);
        QCOMPARE(m_front.calls, QStringList{"reject frank"});
        QTRY_COMPARE(container()->childItems().size(), 0);

        p = open(QStringLiteral("PopUpInvite.qml"), {{"caller", "gina"}});
        p->findChild<QObject *>(QStringLiteral("ringTimer"))->setProperty("running", false);
        QTRY_COMPARE(p->opacity(), 1.0);
        // Cleared after the wait, as the pop-up may have rung before its timer was stopped.
        m_front.calls.clear();
        QTest::keyClick(m_h->view(), Qt::Key_Return);
        QCOMPARE(m_front.calls, QStringList{"accept gina"});
    }

    // Texts that someone else chose show as written: their tags add no
    // pictures or links, and the front still gets them unchanged.
    void peerTextsShowAsWritten()
    {
        const QString name = QStringLiteral("<img src=\"http://127.0.0.1:9/t.png\"><a href=\"file:///\">Eve</a>");
        QQuickItem *p = open(QStringLiteral("PopUpInvite.qml"), {{"caller", name}});
        QVERIFY(p);
        p->findChild<QObject *>(QStringLiteral("ringTimer"))->setProperty("running", false);
        QQuickItem *body = child(p, "popUpBody");
        QString shown;
        // getText() returns the characters as displayed. Were the name read as markup, its tags
        // would be missing here and the result would differ from the name.
        QMetaObject::invokeMethod(body, "getText", Q_RETURN_ARG(QString, shown), Q_ARG(int, 0),
                                  Q_ARG(int, body->property("length").toInt()));
        QCOMPARE(shown, name);
        QTRY_COMPARE(p->opacity(), 1.0);
        m_front.calls.clear();
        QTest::keyClick(m_h->view(), Qt::Key_Return);
        QCOMPARE(m_front.calls, QStringList{"accept " + name});
        QTRY_COMPARE(container()->childItems().size(), 0);

        p = open(QStringLiteral("PopUpBuddyAdd.qml"), {{"buddy_email", "e@x.example"}, {"buddy_name", name},
                                                       {"buddy_company", "<b>Co</b>"}, {"buddy_country", "NO"}});
        QVERIFY(p);
        body = child(p, "popUpBody");
        QMetaObject::invokeMethod(body, "getText", Q_RETURN_ARG(QString, shown), Q_ARG(int, 0),
                                  Q_ARG(int, body->property("length").toInt()));
        // A search instead of an equal comparison, because the body also holds labels such as
        // "Email:" and "Name:".
        QVERIFY2(shown.contains(name) && shown.contains(QLatin1String("<b>Co</b>")), qPrintable(shown));
        // Deleted and not answered, as an answer would send a request to the directory.
        delete p;

        // The calling pop-up: the callee and the failure text as written.
        m_front.setConnected(true);
        p = open(QStringLiteral("PopUpCalling.qml"), {{"callee", name}, {"retry", true}});
        QVERIFY(p);
        body = child(p, "popUpBody");
        QMetaObject::invokeMethod(body, "getText", Q_RETURN_ARG(QString, shown), Q_ARG(int, 0),
                                  Q_ARG(int, body->property("length").toInt()));
        QCOMPARE(shown, QStringLiteral("Searching for %1...").arg(name));
        // Reason 5 with retry set keeps the pop-up open and puts the error text into its body,
        // followed by the retry notice. That is why the check looks at the start of the text.
        emit m_front.callFailed(name, 5, name);
        QMetaObject::invokeMethod(body, "getText", Q_RETURN_ARG(QString, shown), Q_ARG(int, 0),
                                  Q_ARG(int, body->property("length").toInt()));
        QVERIFY2(shown.startsWith(name), qPrintable(shown));
        // The pending retry timer is a child of the pop-up and goes with it, so no further call is
        // started.
        delete p;

        // A header shows its text as it stands.
        p = open(QStringLiteral("PopUp.qml"), {{"caption", "<b>Eve</b>"}, {"body", "b"}});
        QVERIFY(p);
        // Checks the format and not the displayed characters, since a QML Text has no getText() to
        // ask.
        QCOMPARE(child(p, "popUpCaption")->property("textFormat").toInt(), int(Qt::PlainText));
    }
};

QTEST_MAIN(QmlViewManagerTest)
#include "qml_view_manager_test.moc"
