// The QML manager, the link handler, second-start messages, the event
// filter and the render timer on the offscreen platform.

#include "EventFilter.h"
#include "MyApp.h"
#include "MySettings.h"
#include "PopUpCallback.h"
#include "ProxySetup.h"
#include "QMLManager.h"
#include "RenderTimer.h"
#include "ShellValues.h"
#include "UrlHandler.h"
#include "engine/Ckorvan.h"
#include "tests/support/HttpResponder.h"
#include "tests/support/NullFront.h"
#include "tests/shellcore/ShellTestSupport.h"

#include <QFileOpenEvent>
#include <QKeyEvent>
#include <QQmlContext>
#include <QQuickView>
#include <QScreen>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <memory>

namespace {

// A front for the event filter: granted control, records the keys.
class KeyFront : public QObject, public NullFront
{
    Q_OBJECT
    Q_PROPERTY(bool isAppCtrl MEMBER appCtrl)
public:
    // Exposed to the event filter as the property isAppCtrl. The key test clears it halfway
    // through to show that forwarding then stops.
    bool appCtrl = true;
    QStringList keys;
public slots:
    // Keys arrive here as "code text up|down", for example "65 a down". An empty text leaves two
    // spaces in a row, which the expected list in keysReachControlledApplication spells out.
    void slot_sendAppShareKey(int key, QString text, bool release)
    {
        keys << QStringLiteral("%1 %2 %3").arg(key).arg(text).arg(release ? "up" : "down");
    }
};

// The web call links' look-up peer.
class JsonServer : public HttpResponder
{
public:
    // Has no query, so each test appends its own "?k=..." or "?p=...". The look-up is expected in
    // the same directory, under /brevonix/users/api/.
    QString base() const { return url(QStringLiteral("/brevonix/call.php")); }
};

// The directory macro is joined to "/" by literal concatenation, so the build has to define it as
// a quoted string.
QString fixture(const char *name)
{
    return QStringLiteral(SHELL_QML_FIXTURES "/") + QLatin1String(name);
}

} // namespace

class QmlManagerTest : public QObject
{
    Q_OBJECT
    std::unique_ptr<shelltest::PrivateHome> m_home;
    // Owns the object that the global settings pointer borrows. It outlives cleanupTestCase and
    // goes with the test object, before m_home, as members are destroyed in reverse order.
    std::unique_ptr<MySettings> m_settings;
    // One manager serves all the tests, so whatever a test changes in it (light mode, focus,
    // window state) is still there for the next one. Deleted in cleanupTestCase.
    QMLManager *m_manager = nullptr;
    UrlHandler *m_urls = nullptr;

    // What the views opened since `spy` started, as "file key=value ...".
    static QString lastView(const QSignalSpy &spy)
    {
        // Lets the polling checks call this before any view was requested: they see an empty text
        // and try again.
        if (spy.isEmpty())
            return QString();
        // Only the newest request counts; args[0] is the document and args[1] its parameter map.
        const QList<QVariant> &args = spy.last();
        const QVariantMap params = args[1].toMap();
        QString line = args[0].toString();
        // A QVariantMap iterates in key order, so the text is the same however the map was filled:
        // body, caption, doQuit, url. The callback object is left out because a pointer has no
        // text to compare; restartForAnotherServer checks it by itself.
        for (auto it = params.begin(); it != params.end(); ++it)
            if (it.key() != QLatin1String("callbackObject"))
                line += QLatin1Char(' ') + it.key() + QLatin1Char('=') + it.value().toString();
        return line;
    }

private slots:
    void initTestCase()
    {
        // The order matters: the private home is in place before the settings object is made, and
        // the global settings pointer is set before the manager and the link handler are built.
        m_home = std::make_unique<shelltest::PrivateHome>();
        m_settings = std::make_unique<MySettings>();
        settings = m_settings.get();
        m_manager = new QMLManager(nullptr, QUrl::fromLocalFile(fixture("manager.qml")));
        g_shell = m_manager;
        m_urls = new UrlHandler;
        g_url_handler = m_urls;
        // The root object is null when the QML document failed to load. Stopping here keeps the
        // later tests from running into that null pointer.
        QVERIFY(m_manager->getView()->rootObject());
    }

    // Runs after each test function and each data row, also after a failed check. The fronts are
    // locals of the tests and already gone here, so m_korvan must be cleared before the next test
    // can follow it.
    void cleanup()
    {
        m_korvan = nullptr;
        m_settings->setNameMail(QString());
        m_urls->clearPendingCall();
    }

    void contextValuesAndWindow()
    {
        QQmlContext *ctx = m_manager->getView()->rootContext();
        QCOMPARE(ctx->contextProperty("ApplicationVersion").toString(), QStringLiteral("4.6.4"));
        // Compared with the manager's own value and not with a fixed number, as the scale depends
        // on the screen the test runs on.
        QCOMPARE(ctx->contextProperty("SCREEN_SCALE").toInt(), m_manager->screenScale());
        QCOMPARE(ctx->contextProperty("QMLManager").value<QObject *>(), m_manager);
        QVERIFY(ctx->contextProperty("defaultDB_URL").toString().endsWith(QLatin1Char('/')));
        QVERIFY(m_manager->info().startsWith(QStringLiteral("GPU: ")));
        // 960 x 640 where the screen's free area holds it; the offscreen
        // screen (800 x 600) does not, so the window takes that area.
        QScreen *screen = m_manager->getView()->screen();
        QVERIFY(screen);
        // The preferred size in device pixels: at scale 1 it is 960 x 640, at scale 2 it is 1920 x
        // 1280.
        const QSize wanted(960 * m_manager->screenScale(), 640 * m_manager->screenScale());
        QQuickView *view = m_manager->getView();
        // The platform may move or resize the window only once events are processed, hence the
        // polling. The frame geometry is used so that the title bar and borders have to fit as
        // well.
        QTRY_VERIFY2(screen->availableGeometry().contains(view->frameGeometry()),
                     qPrintable(QStringLiteral("%1,%2 %3x%4").arg(view->frameGeometry().x()).arg(view->frameGeometry().y())
                                    .arg(view->frameGeometry().width()).arg(view->frameGeometry().height())));
        QVERIFY(view->width() <= wanted.width() && view->height() <= wanted.height());
        // Either the full preferred width or nearly all of the free width, with 8 pixels left for
        // the frame. On an 800 pixel wide area the window must be 792 to 800 wide, so a window
        // shrunk for no reason fails.
        QVERIFY(view->width() == wanted.width() || view->width() >= screen->availableGeometry().width() - 8);
        // Rotations reach the scene (the portrait layout of the conference view).
        QCOMPARE(screen->orientationUpdateMask(),
                 Qt::ScreenOrientations(Qt::PortraitOrientation | Qt::LandscapeOrientation
                                        | Qt::InvertedPortraitOrientation | Qt::InvertedLandscapeOrientation));
        // The expected scales fit the ratio to 72 dpi as a whole number that does not go below 1:
        // 144 / 72 is 2, 216 / 72 is 3, 96 / 72 is 1.33 and gives 1, and 50 still gives 1.
        for (auto [dpi, scale] : {std::pair{144.0, 2}, {96.0, 1}, {72.0, 1}, {50.0, 1}, {216.0, 3}})
            QCOMPARE(QMLManager::scaleForDpi(dpi), scale);
    }

    void windowFitsTheFreeAreaOfASmallerScreen()
    {
        // The free area is in screen coordinates, the margins are the frame's left, top, right and
        // bottom widths, and the result is the client area without the frame.
        struct Case {
            QRect free;
            QMargins frame;
            QRect window; // a null position: where the window manager puts it
        } cases[] = {
            {{0, 0, 1280, 776}, {1, 22, 1, 1}, {0, 0, 960, 640}},
            {{0, 0, 800, 1256}, {0, 0, 0, 0}, {0, 308, 800, 640}},
            {{0, 0, 800, 1256}, {1, 22, 1, 1}, {1, 318, 798, 640}},
            {{0, 24, 1024, 600}, {2, 20, 2, 2}, {32, 44, 960, 578}},
        };
        // In the last case the height is cut to 600 - 20 - 2 = 578. The framed width is 960 + 4 =
        // 964, so x is (1024 - 964) / 2 + 2 = 32 and y is 24 + 20 = 44. In the third, the width is
        // cut to 798 and y is (1256 - 663) / 2, rounded down to 296, plus 22 = 318. The first case
        // fits as it is, so its position stays null.
        for (const Case &c : cases)
            QCOMPARE(QMLManager::fittedGeometry(QSize(960, 640), c.free, c.frame), c.window);
    }

    // Counts on the shared manager being not light, without focus and at keyboard height 0 when it
    // starts. That is why other tests put the light mode and the focus back.
    void settersSignalOnlyOnChange()
    {
        QSignalSpy light(m_manager, &QMLManager::isLightChanged);
        QSignalSpy focus(m_manager, &QMLManager::appShareCtrlAreaFocusChanged);
        QSignalSpy kbd(m_manager, &QMLManager::keyboardHeightChanged);
        m_manager->setIsLight(false);
        m_manager->setAppShareCtrlAreaFocus(true);
        // The repeated value must stay silent: two calls with true give one signal.
        m_manager->setAppShareCtrlAreaFocus(true);
        m_manager->setKeyboardHeight(0);
        m_manager->setKeyboardHeight(120);
        QCOMPARE(light.count(), 0);
        QCOMPARE(focus.count(), 1);
        QCOMPARE(kbd.count(), 1);
        // Other tests expect the focus to be off, and cleanup() does not reset it.
        m_manager->setAppShareCtrlAreaFocus(false);
    }

    void popUpParameterMap()
    {
        QSignalSpy views(m_manager, &QMLManager::loadView);
        // With the body alone, the caption falls back to the application's name and the url is
        // present but empty.
        m_manager->showPopUp(QStringLiteral("Hello"));
        QCOMPARE(lastView(views), QStringLiteral("PopUp.qml body=Hello caption=Brevonix url="));
        // The named arguments win over entries of the same key in the extra map, so both "old"
        // values vanish, while doQuit passes through untouched.
        m_manager->showPopUp(QStringLiteral("B"), QStringLiteral("https://x.example/"), QStringLiteral("T"),
                             {{QStringLiteral("caption"), QStringLiteral("old")},
                              {QStringLiteral("body"), QStringLiteral("old")},
                              {QStringLiteral("doQuit"), true}});
        QCOMPARE(lastView(views), QStringLiteral("PopUp.qml body=B caption=T doQuit=true url=https://x.example/"));
        // The shell core's form and the engine's fatal pop-up, through the one
        // shell object, reach the same signal; the views choose the document.
        shellViews()->showView(QStringLiteral("PopUpLogin.qml"), {{QStringLiteral("showRegister"), true}});
        QCOMPARE(lastView(views), QStringLiteral("PopUpLogin.qml showRegister=true"));
        g_shell->showFatalPopUp(QStringLiteral("Login failed"), QStringLiteral("No transport"));
        // The fatal pop-up carries doQuit and has no url key at all, unlike the pop-ups made by
        // showPopUp.
        QCOMPARE(lastView(views), QStringLiteral("PopUp.qml body=No transport caption=Login failed doQuit=true"));
    }

    // Each pop-up has to report exactly one answer and then its end. Removing it with killPopUp
    // counts as a rejection, so a caller waiting for an answer still gets one.
    void popUpCallbacksAndKill()
    {
        for (const char *answer : {"accept", "reject", "kill"}) {
            // A fresh callback for each answer keeps the counts separate. It lives on the stack,
            // so the wait for popUpDestroyed below also ensures that the pop-up is finished with
            // it before it goes out of scope.
            PopUpCallback callback;
            QSignalSpy accepted(&callback, &PopUpCallback::popUpAccepted);
            QSignalSpy rejected(&callback, &PopUpCallback::popUpRejected);
            QSignalSpy destroyed(&callback, &PopUpCallback::popUpDestroyed);
            // The objectName given in the map ends up on the created item. Both findChild and
            // killPopUp find the pop-up by it.
            m_manager->showPopUp(QStringLiteral("Q"), QString(), QStringLiteral("Brevonix"),
                                 {{QStringLiteral("objectName"), QStringLiteral("askPopUp")},
                                  {QStringLiteral("callbackObject"), QVariant::fromValue<QObject *>(&callback)}});
            QObject *popUp = m_manager->getView()->rootObject()->findChild<QObject *>(QStringLiteral("askPopUp"));
            QVERIFY2(popUp, answer);
            QCOMPARE(popUp->property("body").toString(), QStringLiteral("Q"));
            if (QByteArray(answer) == "kill") {
                // A slot with its answer, as the engine's interface and the scene reach it.
                bool found = false;
                QVERIFY(QMetaObject::invokeMethod(m_manager, "killPopUp", Q_RETURN_ARG(bool, found),
                                                  Q_ARG(QString, QStringLiteral("askPopUp"))));
                QVERIFY(found);
            } else
                QMetaObject::invokeMethod(popUp, answer);
            // Polled because the pop-up's end may be reported only after the event loop has run.
            // The answer counts are read after it, when no further answer is due.
            QTRY_COMPARE(destroyed.count(), 1);
            QCOMPARE(accepted.count(), QByteArray(answer) == "accept" ? 1 : 0);
            QCOMPARE(rejected.count(), QByteArray(answer) == "accept" ? 0 : 1);
        }
        // An unknown name is reported as false, not as an error.
        QVERIFY(!m_manager->killPopUp(QStringLiteral("noSuchPopUp")));
    }

    // While one request is open, a second one is dropped: it neither opens another view nor
    // replaces the first one's values.
    void buddyRequestOpensOnce()
    {
        QSignalSpy views(m_manager, &QMLManager::loadView);
        m_manager->showPopUpBuddyAdd(QStringLiteral("a@x"), QStringLiteral("A"), QStringLiteral("C"),
                                     QStringLiteral("DE"));
        m_manager->showPopUpBuddyAdd(QStringLiteral("b@x"), QStringLiteral("B"), QString(), QString());
        QCOMPARE(views.count(), 1);
        QCOMPARE(lastView(views),
                 QStringLiteral("PopUpBuddyAdd.qml buddy_company=C buddy_country=DE buddy_email=a@x buddy_name=A"));
        // Removes the item at once, as it would otherwise stay in the shared scene and block any
        // later buddy request.
        delete m_manager->getView()->rootObject()->findChild<QObject *>(QStringLiteral("popUpBuddyAdd"));
    }

    void contactsStatusAndWindow()
    {
        QCOMPARE(m_manager->getContacts(),
                 QStringList({QStringLiteral("Ann/ann@example.org"), QStringLiteral("Bob/bob@example.org")}));
        // The text reaches the scene through the root object's status property.
        m_manager->showStatus(QStringLiteral("connecting"));
        QCOMPARE(m_manager->getView()->rootObject()->property("status").toString(), QStringLiteral("connecting"));
        // No tray on this platform: hiding is refused and the window stays.
        QVERIFY(!m_manager->hideWindow());
        QVERIFY(m_manager->isViewVisible());
        QSignalSpy views(m_manager, &QMLManager::loadView);
        // Without a server address there is nothing to connect to: the account view opens instead,
        // and m_korvan stays null.
        m_manager->connectToServer(QString());
        QCOMPARE(lastView(views), QStringLiteral("PopUpCreateAccount.qml"));
        QVERIFY(!m_korvan);
    }

    void placeholderTiles()
    {
        struct Case { int w, h, tarvel, tiles; };
        // The third argument matters as well as the size: 400 x 300 with 0 expects one tile, while
        // 1200 x 900, the same shape, with 2 expects four. A height of 0 must still give an
        // answer, here 5.
        for (const Case &c : {Case{480, 400, 0, 2}, {1000, 500, 0, 5}, {400, 300, 0, 1}, {1200, 300, 0, 4},
                              {1600, 300, 0, 5}, {1200, 900, 2, 4}, {300, 0, 0, 5}, {300, 1200, 2, 4}})
            QCOMPARE(QMLManager::numEmptyFrames(c.w, c.h, c.tarvel), c.tiles);
    }

    // ---- links
    void schemeLinksNameTheCallee()
    {
        struct Case { const char *link, *target; };
        for (const Case &c : {Case{"callto:Ann/ann@example.org", "Ann/ann@example.org"},
                              {"callme:x?Bob/bob@example.org", "Bob/bob@example.org"},
                              {"confto:Eve%20E/eve@example.org", "Eve E/eve@example.org"},
                              {"brevonix:Zed/z@example.org", "Zed/z@example.org"},
                              {"file:callto:Ann/ann@example.org", "Ann/ann@example.org"}}) {
            m_urls->process(QUrl(QString::fromUtf8(c.link)));
            QCOMPARE(m_urls->pendingTarget(), QString::fromUtf8(c.target));
            // Without this, the next link could pass on the target left by the one before.
            m_urls->clearPendingCall();
        }
        // Three links that must leave no target: another scheme, a key of only 5 characters where
        // the accepted ones here have 12, and a page other than call.php.
        m_urls->process(QUrl(QStringLiteral("mailto:a@example.org")));
        m_urls->process(QUrl(QStringLiteral("https://h.example/brevonix/call.php?p=short")));
        m_urls->process(QUrl(QStringLiteral("https://h.example/brevonix/other.php?p=abcdefghijkl")));
        QCOMPARE(m_urls->pendingTarget(), QString());
    }

    void callingMyselfIsRefused()
    {
        // The comparison is with the user's own name and address from the settings; cleanup()
        // empties them again.
        m_settings->setNameMail(QStringLiteral("Me/me@example.org"));
        QSignalSpy views(m_manager, &QMLManager::loadView);
        m_urls->process(QUrl(QStringLiteral("callto:Me/me@example.org")));
        QVERIFY(lastView(views).contains(QStringLiteral("caption=Can't call myself")));
        QCOMPARE(m_urls->pendingTarget(), QString());
    }

    void lookUpUrls()
    {
        // The flag chooses the script: true asks getusersessioninfo.php, which the "p=" links use.
        // The key becomes the email parameter.
        QCOMPARE(UrlHandler::lookupUrl(QStringLiteral("abcdefghijkl"), QUrl(QStringLiteral("https://h.example/brevonix/")), true)
                     .toString(),
                 QStringLiteral("https://h.example/brevonix/users/api/getusersessioninfo.php?email=abcdefghijkl"));
        // A key cannot add parameters to the look-up.
        QCOMPARE(UrlHandler::lookupUrl(QStringLiteral("k&admin=1"), QUrl(QStringLiteral("http://h.example/brevonix/")), false)
                     .query(QUrl::FullyEncoded),
                 QStringLiteral("email=k%26admin%3D1"));
        // In these cases neither the sign nor an added 100 changes the answer: 12, 112 and -12 are
        // locked, while 2 and 105 are not.
        for (auto [state, locked] : {std::pair{12, true}, {112, true}, {2, false}, {105, false}, {-12, true}, {0, false}})
            QCOMPARE(UrlHandler::isLockedState(state), locked);
    }

    // Each row is one web link with the server's reply and what must come of it: a view, a pending
    // call or both.
    void webLinkLookUps_data()
    {
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QByteArray>("reply");
        // A part of lastView()'s text, or empty when no view is awaited. As the keys are sorted,
        // "caption=... url=" also proves that doQuit is absent, since it would stand between the
        // two.
        QTest::addColumn<QString>("view");
        QTest::addColumn<QString>("pending");
        // The same NO_SESSION error reads differently for the two kinds of link: "User not online"
        // for "p=" and "User not found" for "k=".
        QTest::newRow("p not online") << QByteArray("p=abcdefghijkl") << QByteArray(R"({"error":"NO_SESSION"})")
                                      << "caption=User not online doQuit=true" << "";
        QTest::newRow("not found") << QByteArray("k=abcdefghijkl") << QByteArray(R"({"error":"NO_SESSION"})")
                                   << "caption=ERROR: User not found doQuit=true" << "";
        QTest::newRow("bad sql") << QByteArray("k=abcdefghijkl") << QByteArray(R"({"error":"BAD_SQL"})")
                                 << "caption=ERROR: Invalid link doQuit=true" << "";
        QTest::newRow("other error") << QByteArray("k=abcdefghijkl") << QByteArray(R"({"error":"WHAT"})")
                                     << "caption=ERROR: Database error url=" << "";
        // The list form needs its fifth value, the server, even when that is empty as in the
        // "locked" row.
        QTest::newRow("four values") << QByteArray("p=abcdefghijkl") << QByteArray(R"({"data":["a","b",0,1]})")
                                     << "caption=ERROR: Database error url=" << "";
        QTest::newRow("not json") << QByteArray("k=abcdefghijkl") << QByteArray("<html>")
                                  << "caption=ERROR: Database error url=" << "";
        QTest::newRow("state not a number") << QByteArray("k=abcdefghijkl")
                                            << QByteArray(R"({"email":"a","name":"b","inkonf":{}})")
                                            << "caption=ERROR: Database error url=" << "";
        // Well-formed JSON of more than 70 000 bytes, which must end in the same pop-up as an
        // unreadable reply.
        QTest::newRow("too long") << QByteArray("k=abcdefghijkl")
                                  << QByteArray(R"({"email":"a","name":")") + QByteArray(70000, 'x') + "\"}"
                                  << "caption=ERROR: Database error url=" << "";
        // The list holds the address first, the name second, the state fourth and the server
        // fifth. State 112 is locked, so no call is left pending.
        QTest::newRow("locked") << QByteArray("p=abcdefghijkl")
                                << QByteArray(R"({"data":["ann%40x.org","Ann%20A",0,112,""]})")
                                << "caption=Conference locked" << "";
        QTest::newRow("same server calls") << QByteArray("k=abcdefghijkl")
                                           << QByteArray(R"({"success":true,"email":"ann%40x.org","name":"Ann","inkonf":105,"usl":"usl.example"})")
                                           << "" << "Ann/ann@x.org";
        // Another server means connecting there first: the account view opens, and the callee is
        // kept as the pending call.
        QTest::newRow("other server connects") << QByteArray("p=abcdefghijkl")
                                               << QByteArray(R"({"data":["bob%40x.org","Bob",0,2,"other.example"]})")
                                               << "PopUpCreateAccount.qml" << "Bob/bob@x.org";
    }

    void webLinkLookUps()
    {
        QFETCH(QByteArray, query);
        QFETCH(QByteArray, reply);
        QFETCH(QString, view);
        QFETCH(QString, pending);
        // Set for each row, because the "other server connects" row changes the address for those
        // that follow.
        setUslAddress(QStringLiteral("usl.example"));
        JsonServer server;
        server.body = reply;
        QSignalSpy views(m_manager, &QMLManager::loadView);
        m_urls->process(QUrl(server.base() + QLatin1Char('?') + QString::fromLatin1(query)));
        QVERIFY(m_manager->isLight()); // a look-up without a front is a session without login
        // The reply arrives through the event loop, so the awaited result is polled: the pending
        // call when no view is expected, otherwise the view.
        if (view.isEmpty())
            QTRY_COMPARE(m_urls->pendingTarget(), pending);
        else
            QTRY_VERIFY2(lastView(views).contains(view), qPrintable(lastView(views)));
        // After a view has appeared this also proves that a failed look-up left no call behind.
        QCOMPARE(m_urls->pendingTarget(), pending);
        const QString file = query.startsWith("p=") ? QStringLiteral("getusersessioninfo.php")
                                                    : QStringLiteral("getusersession.php");
        // value(0) gives an empty text when no request came in, so the comparison fails cleanly
        // instead of reading past the end.
        QCOMPARE(server.requests.value(0),
                 QStringLiteral("GET /brevonix/users/api/%1?email=abcdefghijkl HTTP/1.1").arg(file));
        if (QByteArray(QTest::currentDataTag()) == "other server connects")
            QCOMPARE(uslAddress(), QStringLiteral("other.example"));
        // The look-up switched the shared manager to light mode, and cleanup() does not undo that.
        m_manager->setIsLight(false);
    }

    void lookUpTimesOut()
    {
        JsonServer server;
        // The peer takes the request but sends no reply, so only the handler's own timer can end
        // the look-up. The 300 ms set below stay well within the polling time of QTRY_VERIFY.
        server.answers = false;
        m_urls->setLookupTimeoutMs(300);
        QSignalSpy views(m_manager, &QMLManager::loadView);
        m_urls->process(QUrl(server.base() + QStringLiteral("?k=abcdefghijkl")));
        QTRY_VERIFY(lastView(views).contains(QStringLiteral("caption=ERROR: Database timeout")));
        // The handler is shared, so later look-ups need the normal limit back.
        m_urls->setLookupTimeoutMs(UrlHandler::kLookupTimeoutMs);
        m_manager->setIsLight(false);
    }

    // With a front running, the server can't simply be switched: the user is asked to restart, and
    // the link is kept for the new start.
    void restartForAnotherServer()
    {
        KeyFront front;
        m_korvan = &front;
        setUslAddress(QStringLiteral("usl.example"));
        JsonServer server;
        server.body = R"({"email":"bob%40x.org","name":"Bob","inkonf":1,"usl":"other.example"})";
        QSignalSpy views(m_manager, &QMLManager::loadView);
        const QString link = server.base() + QStringLiteral("?k=abcdefghijkl");
        m_urls->process(QUrl(link));
        QTRY_VERIFY(lastView(views).contains(QStringLiteral("caption=Restart Required")));
        QVERIFY(lastView(views).contains(QStringLiteral("allowCancel=true")));
        QVERIFY(lastView(views).contains(QStringLiteral("buttonText1=Restart buttonText2=Cancel")));
        // The pop-up's answer goes back to the link handler itself, whose popUpRejected is called
        // below.
        QCOMPARE(views.last()[1].toMap().value(QStringLiteral("callbackObject")).value<QObject *>(), m_urls);
        // The new start gets the link as a "-c" argument, the same form that a second start's
        // message uses.
        QCOMPARE(app->restartList, QStringList({QStringLiteral("-c"), link}));
        // Cancelling must empty the restart list, or a later restart would still open this link.
        m_urls->popUpRejected();
        QVERIFY(app->restartList.isEmpty());
        // The light mode is for look-ups without a front; here one is set, so the mode must stay
        // off.
        QVERIFY(!m_manager->isLight());
    }

    // ---- second starts
    void secondStartMessages_data()
    {
        // The arguments of the second start, joined by " ,;, " with its spaces. A flag takes the
        // argument after it as its value.
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("front");
        QTest::addColumn<QString>("pending");
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("database");
        // The value set before each message; a row that expects it shows that the message left the
        // database alone.
        const QString db = QStringLiteral("https://start.example/");
        QTest::newRow("link") << "callto:Ann/a@x" << false << "Ann/a@x" << "" << "" << db;
        // The launcher's trailing "/" is cut from a link, while a "-d" value keeps its own, as the
        // last but one row shows.
        QTest::newRow("link, launcher's /") << "callto:Ann/a@x/" << false << "Ann/a@x" << "" << "" << db;
        QTest::newRow("-c link") << "-c ,;, callto:Bob/b@x ,;, tail" << false << "Bob/b@x" << "" << "" << db;
        // Decoding happens twice: "%2520" becomes "%20" and then a space.
        QTest::newRow("double-encoded space") << "callto:Eve%2520E/e@x" << false << "Eve E/e@x" << "" << "" << db;
        // A flag at the end has no value after it and is ignored, without reading past the list.
        QTest::newRow("-c last") << "x ,;, -c" << false << "" << "" << "" << db;
        QTest::newRow("-e before login") << "-e ,;, ann@example.org" << false << "" << "ann@example.org" << ""
                                         << db;
        // Once a front exists, the login in the settings is no longer changed by a message.
        QTest::newRow("-e with front") << "-e ,;, ann@example.org" << true << "" << "" << "" << db;
        QTest::newRow("-e last") << "callto:Ann/a@x ,;, -e" << false << "" << "" << "" << db;
        // Values are decoded as the link is, and keep a trailing "/".
        QTest::newRow("encoded values")
            << "-e ,;, ann%40example.org ,;, -p ,;, a%20b%25c ,;, -d ,;, https%3A%2F%2Fd.example%3A8443%2F"
            << false << "" << "ann@example.org" << "a b%c" << "https://d.example:8443/";
        QTest::newRow("-d URL/ last") << "-e ,;, ann@example.org ,;, -d ,;, https://d.example:8443/" << false << ""
                                      << "ann@example.org" << "" << "https://d.example:8443/";
        QTest::newRow("double-encoded space in -p") << "-p ,;, a%2520b ,;, x" << false << "" << "" << "a b" << db;
    }

    void secondStartMessages()
    {
        QFETCH(QString, message);
        QFETCH(bool, front);
        QFETCH(QString, pending);
        QFETCH(QString, login);
        QFETCH(QString, password);
        QFETCH(QString, database);
        // The settings are shared by all rows and not reset in cleanup(), so each row starts from
        // the same three values.
        m_settings->setUserLogin(QString());
        m_settings->setPassword(QString());
        m_settings->setDatabase(QStringLiteral("https://start.example/"));
        // Declared outside the condition so that it is still alive while handleMessage uses
        // m_korvan.
        KeyFront f;
        if (front)
            m_korvan = &f;
        QCOMPARE(m_manager->handleMessage(message), 0);
        // With a front the call goes to it, not to the pending slot.
        QCOMPARE(m_urls->pendingTarget(), pending);
        QCOMPARE(m_settings->userLogin(), login);
        QCOMPARE(m_settings->password(), password);
        QCOMPARE(m_settings->databaseURL(), database);
    }

    void passwordAndDirectoryNeverLogged()
    {
        QSignalSpy passwd(m_settings.get(), &MySettings::passwdChanged);
        QSignalSpy database(m_settings.get(), &MySettings::databaseChanged);
        // QtTest fails the test when this exact text is not logged. The log line therefore has to
        // stop at "-p", without the password behind it.
        QTest::ignoreMessage(QtDebugMsg, "handleMessage \"-d ,;, https://d.example/ ,;, -p\"");
        m_manager->handleMessage(QStringLiteral("-d ,;, https://d.example/ ,;, -p ,;, s3cret"));
        // The value left out of the log is still applied.
        QCOMPARE(passwd.count(), 1);
        QCOMPARE(database.count(), 1);
        QCOMPARE(m_settings->databaseURL(), QStringLiteral("https://d.example/"));
    }

    // A link is one argument: what it carries, encoded separators and flags
    // included, stays inside it and sets nothing.
    void aLinkNeverSetsFlags()
    {
        // A known login, so that the second message, which carries "-e" and another address, would
        // show up as a change.
        m_settings->setUserLogin(QStringLiteral("ann@example.org"));
        const QString database = m_settings->databaseURL();
        QSignalSpy passwd(m_settings.get(), &MySettings::passwdChanged);
        // The spaces around ",;," are encoded here, once or twice. The message has to be split
        // before it is decoded: the other way round, "%20,;,%20" would turn into a separator and
        // the rest into flags.
        for (const char *message :
             {"callto:bob%20,;,%20-d%20,;,%20http://attacker.example/%20,;,%20-c%20,;,%20callto:bob",
              "callto:bob%2520,;,%2520-e%2520,;,%2520eve@example.org",
              "-c ,;, callto:bob%20,;,%20-p%20,;,%20x"}) {
            m_manager->handleMessage(QString::fromLatin1(message));
            // The link still works as a link: all of it goes to the pending target.
            QVERIFY2(m_urls->pendingTarget().startsWith(QLatin1String("bob")), message);
        }
        QCOMPARE(m_settings->databaseURL(), database);
        QCOMPARE(m_settings->userLogin(), QStringLiteral("ann@example.org"));
        QCOMPARE(passwd.count(), 0);
    }

    // A second start without arguments, or with just the launcher's "/", only brings the window
    // up. It is hidden first so that the check can fail.
    void emptyMessageRestores()
    {
        for (const char *message : {"", "/"}) {
            m_manager->getView()->hide();
            m_manager->handleMessage(QString::fromLatin1(message));
            QVERIFY(m_manager->isViewVisible());
        }
    }

    // Bringing the window up (an incoming call, a second start, the tray)
    // keeps its maximised or full-screen size, also from the tray or the
    // task bar, and only lifts a minimised state.
    void restoringKeepsTheWindowsSize_data()
    {
        // An int because the flags are combined: a window minimised from maximised has both bits
        // set.
        QTest::addColumn<int>("states");
        QTest::addColumn<bool>("hidden");
        QTest::newRow("maximised") << int(Qt::WindowMaximized) << false;
        QTest::newRow("maximised, hidden in the tray") << int(Qt::WindowMaximized) << true;
        QTest::newRow("full screen") << int(Qt::WindowFullScreen) << false;
        QTest::newRow("minimised from maximised") << int(Qt::WindowMaximized | Qt::WindowMinimized) << false;
    }
    void restoringKeepsTheWindowsSize()
    {
        QFETCH(int, states);
        QFETCH(bool, hidden);
        QQuickView *view = m_manager->getView();
        // The state is set before hiding, so the hidden row checks that it survives the time in
        // the tray.
        view->setWindowStates(Qt::WindowStates(states));
        if (hidden)
            view->hide();
        m_manager->restoreWindow();
        QVERIFY(m_manager->isViewVisible());
        // Only the minimised bit may go: maximised with minimised becomes maximised, and the other
        // rows stay as they were.
        QCOMPARE(int(view->windowStates()), states & ~int(Qt::WindowMinimized));
        // The view is shared, and the next row or test expects a normal window.
        view->setWindowStates(Qt::WindowNoState);
    }

    // ---- event filter
    void keysReachControlledApplication()
    {
        // A key is passed on only when the shared area has the focus and the front has control.
        // The test switches off first the one and then the other.
        KeyFront front;
        m_korvan = &front;
        QQuickView *view = m_manager->getView();
        auto send = [view](QEvent::Type type, int key, const QString &text, quint32 native,
                           Qt::KeyboardModifiers mods) {
            // The native value goes in as the virtual key, the argument after the scan code, which
            // stays 0.
            QKeyEvent e(type, key, mods, 0, native, 0, text);
            return QCoreApplication::sendEvent(view, &e) && e.isAccepted();
        };
        m_manager->setAppShareCtrlAreaFocus(false);
        send(QEvent::KeyPress, Qt::Key_A, QStringLiteral("a"), 0, Qt::NoModifier);
        QVERIFY(front.keys.isEmpty());
        m_manager->setAppShareCtrlAreaFocus(true);
        send(QEvent::KeyPress, Qt::Key_A, QStringLiteral("a"), 0, Qt::NoModifier);
        // A dead key comes as Key_unknown without text; its accent is found from the native key
        // and the modifiers. Key 24 gives an acute accent alone and nothing with Alt, yet the
        // press is still forwarded with an empty text.
        send(QEvent::KeyPress, Qt::Key_unknown, QString(), 24, Qt::NoModifier);
        send(QEvent::KeyRelease, Qt::Key_unknown, QString(), 24, Qt::NoModifier);
        send(QEvent::KeyPress, Qt::Key_unknown, QString(), 24, Qt::AltModifier);
        QCOMPARE(front.keys, QStringList({QStringLiteral("%1 a down").arg(int(Qt::Key_A)),
                                          QStringLiteral("%1 \u00b4 down").arg(int(Qt::Key_unknown)),
                                          QStringLiteral("%1 \u00b4 up").arg(int(Qt::Key_unknown)),
                                          QStringLiteral("%1  down").arg(int(Qt::Key_unknown))}));
        front.appCtrl = false;
        send(QEvent::KeyPress, Qt::Key_B, QStringLiteral("b"), 0, Qt::NoModifier);
        // Still the four earlier entries: the key sent after control was withdrawn is not
        // recorded.
        QCOMPARE(front.keys.size(), 4);
        m_manager->setAppShareCtrlAreaFocus(false);
    }

    void deadKeyTable()
    {
        struct Case { quint32 key; Qt::KeyboardModifiers mods; const char *text; };
        // The modifiers must match as a whole: key 22 gives "^" with Shift and Alt but nothing
        // with Shift alone. The two bytes C2 A8 are the UTF-8 form of the diaeresis.
        for (const Case &c : {Case{10, Qt::NoModifier, "^"}, {22, Qt::ShiftModifier | Qt::AltModifier, "^"},
                              {22, Qt::ShiftModifier, ""}, {24, Qt::ShiftModifier, "`"},
                              {32, Qt::AltModifier, "\xC2\xA8"}, {45, Qt::AltModifier, "~"}, {45, Qt::NoModifier, ""}})
            QCOMPARE(EventFilter::deadKeyText(c.key, c.mods), QString::fromUtf8(c.text));
    }

    void fileOpenEventsGoToLinks()
    {
        QFileOpenEvent e(QUrl(QStringLiteral("callto:Ann/ann@example.org")));
        // Sent to the application object, not to a view; the handler set in g_url_handler must
        // receive the link.
        QCoreApplication::sendEvent(qApp, &e);
        QCOMPARE(m_urls->pendingTarget(), QStringLiteral("Ann/ann@example.org"));
    }

    // ---- render timer
    void renderTimerAverages()
    {
        qint64 now = 0;
        RenderTimer timer;
        // The clock is a plain function with a context pointer, so the lambda captures nothing and
        // reads the test's own time through its argument.
        timer.setClock([](void *c) { return *static_cast<qint64 *>(c); }, &now);
        QSignalSpy fps(&timer, &RenderTimer::averageFPSChanged);
        QSignalSpy render(&timer, &RenderTimer::averageRenderTimeChanged);
        // 101 starts enclose 100 intervals of 5 + 15 = 20 ms, so the average is 100 frames in 2000
        // ms, or 50 per second. The last frame is not finished, which leaves exactly 100 renders
        // of 5 ms each.
        for (int frame = 0; frame < 101; ++frame) {
            timer.renderingStarted();
            now += 5;
            if (frame < 100)
                timer.renderingFinished();
            // The render average comes with the 100th finish, in frame 99, and the frame rate only
            // with the 101st start. Until then neither may signal.
            if (frame < 99)
                QCOMPARE(render.count(), 0);
            now += 15;
            if (frame < 100)
                QCOMPARE(fps.count(), 0);
        }
        QCOMPARE(fps.count(), 1);
        QCOMPARE(timer.averageFPS(), 50.0);
        QCOMPARE(render.count(), 1);
        // The first block's first render ran from the first start.
        QCOMPARE(timer.averageRenderTime(), 5.0);
        RenderTimer still;
        still.setClock([](void *c) { return *static_cast<qint64 *>(c); }, &now);
        for (int frame = 0; frame < 101; ++frame)
            still.renderingStarted(); // no time passes
        // 100 intervals over zero time: the division is in floating point, so it gives infinity
        // and not a crash.
        QVERIFY(std::isinf(still.averageFPS()));
    }

    void renderTimerFollowsItsWindow()
    {
        RenderTimer timer; // made outside a window
        QSignalSpy fps(&timer, &RenderTimer::averageFPSChanged);
        QQuickView *view = m_manager->getView();
        // Emitting the signal by hand stands for 101 frames, enough for one average, without
        // waiting for real drawing.
        for (int i = 0; i < 101; ++i)
            emit view->beforeRendering();
        QCOMPARE(fps.count(), 0);
        // The timer gets its window through the parent item, and only from here on does it hear
        // that window's frames.
        timer.setParentItem(view->contentItem());
        for (int i = 0; i < 101; ++i)
            emit view->beforeRendering();
        QCOMPARE(fps.count(), 1);
        // Takes the timer out of the shared scene before it is destroyed at the end of the test.
        timer.setParentItem(nullptr);
    }

    // Last: a second handler's end unregisters the link schemes.
    void webLinkLookUpsUseTheProxyOnlyWithAHost()
    {
        struct Case {
            const char *what;
            bool proxyHost;
        };
        const Case cases[] = {{"empty proxy setting: direct", false}, {"proxy with a host", true}};
        // The proxy is a global that all look-ups share, so it is put back after the loop.
        const QNetworkProxy before = proxy;
        for (const Case &c : cases) {
            // Both peers give the same answer, so the look-up succeeds either way and only their
            // request lists tell which path it took.
            JsonServer server, proxyPeer;
            server.body = proxyPeer.body =
                R"({"success":true,"email":"ann%40x.org","name":"Ann","inkonf":105,"usl":"usl.example"})";
            // The settings' form of "no proxy": an HTTP proxy without a host.
            proxy = QNetworkProxy(QNetworkProxy::HttpProxy, c.proxyHost ? QStringLiteral("127.0.0.1") : QString(),
                                  c.proxyHost ? proxyPeer.serverPort() : 0);
            setUslAddress(QStringLiteral("usl.example"));
            UrlHandler urls;
            urls.process(QUrl(server.base() + QStringLiteral("?k=abcdefghijkl")));
            QTRY_COMPARE(urls.pendingTarget(), QStringLiteral("Ann/ann@x.org"));
            const QString path = QStringLiteral("/brevonix/users/api/getusersession.php?email=abcdefghijkl");
            if (c.proxyHost) {
                // With a proxy host set, the server itself must not be contacted at all.
                QVERIFY2(server.requests.isEmpty(), c.what);
                // An HTTP proxy is asked with the complete address in the request line; a direct
                // request below names only the path.
                QCOMPARE(proxyPeer.requests.value(0), QStringLiteral("GET %1 HTTP/1.1").arg(server.url(path)));
            } else {
                QCOMPARE(server.requests.value(0), QStringLiteral("GET %1 HTTP/1.1").arg(path));
            }
            urls.clearPendingCall();
            m_manager->setIsLight(false);
        }
        proxy = before;
    }

    void renderLoopNames()
    {
        // The loop asked for, the scene graph backend, and whether OpenGL and threaded OpenGL are
        // available.
        struct Case {
            QByteArray asked;
            QString backend;
            bool openGL, threadedGL;
            QString name;
        };
        const Case cases[] = {
            {"", "", true, true, "QSGThreadedRenderLoop"},
            {"", "", true, false, "QSGGuiThreadRenderLoop"},
            {"basic", "", true, true, "QSGGuiThreadRenderLoop"},
            {"threaded", "", true, false, "QSGThreadedRenderLoop"},
            {"windows", "", true, true, "QSGWindowsRenderLoop"},
            {"", "software", true, true, "QSGSoftwareRenderLoop"},
            {"threaded", "software", true, true, "QSGSoftwareThreadedRenderLoop"},
            {"", "", false, false, "QSGSoftwareRenderLoop"},
            {"", "openvg", true, true, "render loop of the openvg backend"},
        };
        // A loop asked for wins over the OpenGL default: "basic" gives the GUI thread loop even
        // where threading is available. The software backend ignores OpenGL but still follows
        // "threaded", and an unknown backend is only named.
        for (const Case &c : cases)
            QCOMPARE(QMLManager::renderLoopName(c.asked, c.backend, c.openGL, c.threadedGL), c.name);
        // This run asks for the software backend.
        QCOMPARE(m_manager->info().section(QLatin1Char('\n'), -1),
                 QMLManager::renderLoopName(qgetenv("QSG_RENDER_LOOP"), QStringLiteral("software"), false, false));
    }

    // Renderer strings as drivers give them: the CPU rasterisers take Qt
    // Quick's software renderer, GPUs keep OpenGL.
    void softwareRasterizersAreKnown()
    {
        // "LLVM" alone is no sign of software drawing, as a GPU's string can contain it too;
        // "llvmpipe" is. An empty string counts as a GPU.
        const std::pair<const char *, bool> cases[] = {
            {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
            {"softpipe", true},
            {"Software Rasterizer", true},
            {"Mesa DRI swrast", true},
            {"Google SwiftShader", true},
            {"GDI Generic", true},
            {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
            {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
            {"NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2", false},
            {"", false},
        };
        for (const auto &c : cases)
            QVERIFY2(QMLManager::isSoftwareRasterizer(QString::fromLatin1(c.first)) == c.second, c.first);
    }

    // The link handler goes before the manager. The settings pointer is cleared last, while the
    // object behind it still exists.
    void cleanupTestCase()
    {
        m_korvan = nullptr;
        delete m_urls;
        delete m_manager;
        settings = nullptr;
    }
};

int main(int argc, char **argv)
{
    // The offscreen platform has no OpenGL: the scene is drawn in software.
    qputenv("QT_QUICK_BACKEND", "software");
    // Built after the environment variable is set and before the test object, since windows and
    // events need an application.
    MyApp application(QStringLiteral("BrevonixShellQmlTest"), argc, argv);
    // restartForAnotherServer reads the restart list through this global.
    app = &application;
    QmlManagerTest test;
    // The result is the number of failed tests, so the process ends with 0 only when none failed.
    const int result = QTest::qExec(&test, argc, argv);
    app = nullptr;
    return result;
}

#include "qml_manager_test.moc"
