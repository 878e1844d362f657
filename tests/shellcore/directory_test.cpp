// The directory client against the local directory server: login, every
// directory error with its pop-up, registration, replies while connected, the
// login slots, and hostile values that must arrive intact.

#include "CMyXML.h"
#include "DirectoryRequest.h"
#include "Helper.h"
#include "MySettings.h"
#include "ShellTestSupport.h"
#include "ShellValues.h"
#include "engine/Ckorvan.h"
#include "engine/services/ShellServices.h"
#include "tests/support/NullFront.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>


namespace {

using shelltest::md5Hex;

// Notes the sound paths instead of playing them, so a test can check which sound came and how
// often.
class RecordingSounds : public SoundPlayer
{
public:
    void play(const QString &path) override { played << path; }
    QStringList played;
};

// Holds the closing flag that a reply or a login slot may set, so tests can preset it and read it
// back.
class StubFrontState : public IFrontState
{
public:
    bool isClosing() const override { return closing; }
    void setIsClosing(bool c) override { closing = c; }
    bool closing = false;
};

// Mixes the characters that have a meaning in a query string with two multi-byte UTF-8 characters
// and a line break. The literal "%20" must come back as three characters; decoding once too often
// would turn it into a blank.
const char kHostile[] = "A&B=C #1 +%20 \xC3\xBC\xE2\x82\xAC\nline2";

} // namespace

// Drives the settings' login slots and single requests against a real local server, then compares
// the recorded view calls, sounds, globals and logged queries. The code under test works on
// process-wide pointers and flags, so init() puts them back before each test and each data row.
class DirectoryTest : public QObject
{
    Q_OBJECT

    shelltest::PrivateHome *m_home = nullptr;
    // One server process serves the whole run and its request log is not cleared, so tests count
    // from a size taken beforehand.
    shelltest::ToolProcess m_server;
    shelltest::RecordingViews m_views;
    RecordingSounds m_sounds;
    MySettings *m_settings = nullptr;
    NullFront m_front;
    StubFrontState m_frontState;

    QString base() const { return QStringLiteral("http://127.0.0.1:%1/").arg(m_server.port()); }
    // Carries the wanted reply in the URL path as hex, so markup needs no escaping: the body "<x>"
    // becomes "canned/3c783e/". An empty body gives "canned//", which the tests use for a reply
    // without content.
    QString cannedBase(const QByteArray &body) const
    {
        return base() + QStringLiteral("canned/") + QString::fromLatin1(body.toHex()) + QStringLiteral("/");
    }
    // Sends one request whose reply is `body` and waits until it was handled.
    void reply(const QByteArray &body, const QString &operation = QStringLiteral("data_update.php"))
    {
        m_settings->setDatabase(cannedBase(body));
        // Counted before the request is made, so the check at the end proves that exactly one
        // request reached the server.
        const int before = m_server.requests().size();
        auto *request = new CMyXML(directoryRequestText(operation, {{QStringLiteral("login_mail"), QStringLiteral("x")}}));
        // The request is not deleted here. Its destruction is the sign that the reply has been
        // handled, so the spy must be connected before the event loop runs.
        QSignalSpy gone(request, &QObject::destroyed);
        QVERIFY(gone.wait(5000));
        QCOMPARE(m_server.requests().size(), before + 1);
    }
    // Needs at least one logged request, since last() must not be called on an empty list.
    QJsonObject lastQuery() { return m_server.requests().last().value(QStringLiteral("query")).toObject(); }

private slots:
    void initTestCase()
    {
        // Comes first, because the accounts file lies in this folder and the settings path depends
        // on it.
        m_home = new shelltest::PrivateHome;
        const QString accounts = m_home->path() + QStringLiteral("/accounts.json");
        QJsonArray list;
        // The accounts differ where the client has to decide: moderator 4 against -1, a waiting
        // contact request, and a login name without "@" whose password holds a blank. The first
        // one also has the hostile name and a call URL containing "&".
        list << QJsonObject{{"email", "ann@example.org"}, {"name", QString::fromUtf8(kHostile)}, {"password", "pw"},
                            {"moderator", 4}, {"usl", "conf.example.org"}, {"allowsip", 1},
                            {"callurl", "https://call.example/call.php?id=7&x=1"}}
             << QJsonObject{{"email", "viewer@example.org"}, {"name", "Vic"}, {"password", "pw"}, {"moderator", -1},
                            {"buddy", QJsonObject{{"email", "bob@example.org"}, {"name", "Bob"}, {"firma", "B&Co"},
                                                  {"land", "DE"}}}}
             << QJsonObject{{"email", "gone@example.org"}, {"name", "G"}, {"password", "pw"}, {"state", "deleted"}}
             << QJsonObject{{"email", "twice@example.org"}, {"name", "T"}, {"password", "pw"}, {"state", "elsewhere"}}
             << QJsonObject{{"email", "ann"}, {"name", "Plain Ann"}, {"password", "pass word"}};
        QFile f(accounts);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(list).toJson());
        // Closing flushes the file, which must be complete before the server is told to use it.
        f.close();
        QVERIFY(m_server.start(QStringLiteral("dirserver.py"), {QStringLiteral("--accounts"), accounts}));
        setSoundPlayer(&m_sounds);
        g_shell = &m_views;
        // Requests made by the settings object go out through the real sender, so the login slots
        // are tested down to the server's log.
        setDirectorySender(&CMyXML::send);
    }
    void init()
    {
        // Removes the settings file of the test before, so each test starts with nothing stored.
        QDir(QFileInfo(MySettings::filePath()).absolutePath()).removeRecursively();
        m_settings = new MySettings;
        m_settings->read();
        settings = m_settings;
        // Set after read(), so the local server's address stands whatever read() has loaded.
        m_settings->setDatabase(base());
        m_views.calls.clear();
        m_views.light = false;
        m_sounds.played.clear();
        // A null front puts the client in its state before login; tests of the connected state set
        // both pointers themselves.
        m_korvan = nullptr;
        g_frontState = nullptr;
        m_frontState.closing = false;
        mini = false;
        // This state belongs to no single request, so without the reset a registration in one test
        // could change how an inactive account is shown in a later one.
        CMyXML::resetAccountCreated();
    }
    void cleanup()
    {
        // The global pointer is cleared before the object goes, so it doesn't point at a deleted
        // one between tests.
        settings = nullptr;
        delete m_settings;
        m_settings = nullptr;
        m_korvan = nullptr;
    }
    void cleanupTestCase()
    {
        // The hooks are taken back while the recorders, members of this object, still exist.
        setSoundPlayer(nullptr);
        g_shell = nullptr;
        setDirectorySender(nullptr);
        delete m_home;
    }

    void loginConnectsWithTheConferenceName()
    {
        m_settings->setUserLogin(QStringLiteral("ann@example.org"));
        m_settings->setPassword(md5Hex(QStringLiteral("pw")));
        m_settings->startLogin();
        // The login runs in the event loop, so the test waits for three calls and then compares
        // the whole list, which also fixes their order.
        QTRY_VERIFY_WITH_TIMEOUT(m_views.calls.size() >= 3, 5000);
        QCOMPARE(m_views.calls,
                 QStringList({QStringLiteral("status logging in to database..."), QStringLiteral("title Brevonix - Moderator"),
                              QStringLiteral("connect ") + QString::fromUtf8(kHostile) + QStringLiteral("/ann@example.org")}));
        // The values of the reply land partly in the settings object and partly in globals, so
        // both are checked. The "&" in the call URL must come through the XML unchanged.
        QCOMPARE(m_settings->userMail(), QStringLiteral("ann@example.org"));
        QCOMPARE(uslAddress(), QStringLiteral("conf.example.org"));
        QCOMPARE(allowSip, 1);
        QCOMPARE(moderator.load(), 4);
        QCOMPARE(callurl, QStringLiteral("https://call.example/call.php?id=7&x=1"));
        const QJsonObject q = lastQuery();
        QCOMPARE(m_server.requests().last().value("operation").toString(), QStringLiteral("data_login.php"));
        QCOMPARE(q.value("login_pass").toString(), md5Hex(QStringLiteral("pw")));
        QCOMPARE(q.value("time_zone").toString(), QString::number(time_zone));
        // The sound goes with errors; a login that succeeds stays silent.
        QVERIFY(m_sounds.played.isEmpty());
    }

    void viewerTitleThenContactRequest()
    {
        m_settings->setUserLogin(QStringLiteral("viewer@example.org"));
        m_settings->setPassword(md5Hex(QStringLiteral("pw")));
        m_settings->startLogin();
        QTRY_VERIFY_WITH_TIMEOUT(m_views.calls.size() >= 4, 5000);
        // Leaves out the first call, the status line that the test above has checked. The contact
        // request must be shown before the connection is made, and the "&" in the company name
        // must survive.
        QCOMPARE(m_views.calls.mid(1),
                 QStringList({QStringLiteral("title Brevonix - Viewer only"),
                              QStringLiteral("buddy bob@example.org|Bob|B&Co|DE"),
                              QStringLiteral("connect Vic/viewer@example.org")}));
    }

    void directoryErrorsBeforeLogin_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("calls");
        // The parameters stand in key order (body, caption, doQuit and so on) because the recorder
        // writes them that way; a new parameter has to be put at its sorted place.
        const QString noContact = QStringLiteral(
            "view PopUp.qml body=Can't communicate with the database.\nAre you connected to the Internet? "
            "caption=Login failed doQuit=true linkText=Please click here to check the database URL. "
            "linkedView=PopUpLogin.qml");
        const QString inactive = QStringLiteral(
            "view PopUp.qml body=Perhaps your account isn't active. caption=Login failed doQuit=true "
            "linkText=Please click here to check your user configuration. linkedView=PopUpLogin.qml");
        // The login view has to open first and the pop-up after it, as the list is compared in
        // order.
        const QStringList wrongData = {QStringLiteral("view PopUpLogin.qml showRegister=true"),
                                       QStringLiteral("popup Login failed: Please check your user configuration.")};
        // A reply that holds no directory data counts as no contact, whether it is empty or a web
        // page from the server.
        QTest::newRow("empty body") << QByteArray() << QStringList{noContact};
        QTest::newRow("web server error page") << QByteArray("<html><body>Oops</body></html>") << QStringList{noContact};
        QTest::newRow("3") << QByteArray("<data><error>3</error></data>") << wrongData;
        QTest::newRow("5") << QByteArray("<data><error>5</error></data>") << wrongData;
        QTest::newRow("10") << QByteArray("<data><error>10</error></data>") << QStringList{inactive};
        QTest::newRow("12") << QByteArray("<data><error>12</error></data>") << QStringList{inactive};
        // The unknown element after the error must neither hide the error nor add a second pop-up.
        QTest::newRow("14 then unknown element") << QByteArray("<data><error>14</error><x>1</x></data>")
                                                 << QStringList{QStringLiteral(
                                                        "view PopUp.qml body=You are logged in already.\nTry to close "
                                                        "the old session or\nwait a few minutes and start again. "
                                                        "caption=Login failed doQuit=true")};
        QTest::newRow("15") << QByteArray("<data><error>15</error></data>")
                            << QStringList{QStringLiteral("view PopUpCreateAccount.qml"),
                                           QStringLiteral("popup Create failed: Email already exist. Please change it.")};
        QTest::newRow("16") << QByteArray("<data><error>16</error></data>")
                            << QStringList{QStringLiteral("view PopUpAccountCreated.qml")};
        // An unknown code is passed over without a view and without a sound.
        QTest::newRow("other code") << QByteArray("<data><error>99</error></data>") << QStringList();
    }
    void directoryErrorsBeforeLogin()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, calls);
        m_settings->setUserLogin(QStringLiteral("someone@example.org"));
        // The front is null here, so the client treats the reply as an answer to a login attempt;
        // repliesWhileConnected covers the other case.
        reply(body, QStringLiteral("data_login.php"));
        QCOMPARE(m_views.calls, calls);
        // One sound per error, not per view call: code 15 makes two calls but plays once.
        QCOMPARE(m_sounds.played.size(), calls.isEmpty() ? 0 : 1);
        if (!calls.isEmpty())
            QCOMPARE(m_sounds.played.first(), QStringLiteral("sounds/hand.wav"));
        // An address that is already registered is cleared from the settings, so the user has to
        // type another.
        if (QByteArray(QTest::currentDataTag()) == "15")
            QCOMPARE(m_settings->userLogin(), QString());
    }

    void statusReplyBeforeLoginCountsAsLogin()
    {
        // This reply carries neither name nor address, so both sides of the "/" in the conference
        // name are empty.
        reply("<data><status>1</status></data>", QStringLiteral("data_login.php"));
        QCOMPARE(m_views.calls.last(), QStringLiteral("connect /"));
    }

    void accountCreatedThenInactiveShowsTheCreatedViewAgain()
    {
        m_settings->setUserLogin(QStringLiteral("new.user@example.org"));
        // The blank is dropped before hashing, so the server must receive the MD5 of
        // "typedsecret".
        m_settings->setPassword(QStringLiteral("typed secret"));
        m_settings->slot_loginCreated(QString::fromUtf8(kHostile));
        QTRY_VERIFY_WITH_TIMEOUT(m_views.calls.contains(QStringLiteral("view PopUpAccountCreated.qml")), 5000);
        const QJsonObject q = lastQuery();
        QCOMPARE(q.value("login_name").toString(), QString::fromUtf8(kHostile));
        QCOMPARE(q.value("login_mail").toString(), QStringLiteral("new.user@example.org"));
        QCOMPARE(q.value("login_pass").toString(), md5Hex(QStringLiteral("typedsecret")));
        // Only the three separators of four keys stay unencoded.
        QCOMPARE(m_server.requests().last().value("raw_query").toString().count(QLatin1Char('&')), 3);
        // A bare "#" would begin the URL's fragment and cut off the rest of the query.
        QVERIFY(!m_server.requests().last().value("raw_query").toString().contains(QLatin1Char('#')));

        m_views.calls.clear();
        m_settings->startLogin(); // the new account is not active yet
        QTRY_VERIFY_WITH_TIMEOUT(m_views.calls.contains(QStringLiteral("view PopUpAccountCreated.qml")), 5000);
        // Exactly two calls: besides the created view only one more is allowed, so a pop-up about
        // an inactive account would fail here.
        QCOMPARE(m_views.calls.size(), 2);

        // The same address registered again.
        m_views.calls.clear();
        m_settings->setPassword(QStringLiteral("again"));
        m_settings->slot_loginCreated(QStringLiteral("Name"));
        // The server now refuses the address as taken, and the login name is emptied as for code
        // 15.
        QTRY_VERIFY_WITH_TIMEOUT(m_views.calls.contains(QStringLiteral("view PopUpCreateAccount.qml")), 5000);
        QCOMPARE(m_settings->userLogin(), QString());
    }

    void registrationNeedsAnEmailAddress()
    {
        // Without an "@" the registration is refused locally; the form opens again with the name
        // already typed.
        m_settings->setUserLogin(QStringLiteral("not-an-address"));
        m_settings->setPassword(QStringLiteral("pw"));
        const int before = m_server.requests().size();
        m_settings->slot_loginCreated(QStringLiteral("Ann"));
        QCOMPARE(m_views.calls, QStringList({QStringLiteral("view PopUpCreateAccount.qml name=Ann"),
                                             QStringLiteral("popup Create failed: Not a valid Email. Please change it.")}));
        // Gives a request sent by mistake time to reach the server, so the unchanged count means
        // something.
        QTest::qWait(200);
        QCOMPARE(m_server.requests().size(), before);
    }

    void hiddenStartRetriesWithoutPopUp()
    {
        // With this flag set, a failed contact leads to another attempt instead of a pop-up.
        mini = true;
        m_settings->setUserLogin(QStringLiteral("ann@example.org"));
        m_settings->setPassword(md5Hex(QStringLiteral("pw")));
        m_settings->setDatabase(cannedBase(QByteArray()));
        const int before = m_server.requests().size();
        m_settings->startLogin();
        // Two more requests than before prove one retry after the first attempt, since the test
        // calls startLogin() only once.
        QTRY_VERIFY_WITH_TIMEOUT(m_server.requests().size() >= before + 2, 8000);
        mini = false;
        // Once the flag is cleared, the next failed attempt must report itself, and the failures
        // before it must not have left pop-ups of their own.
        QTRY_VERIFY_WITH_TIMEOUT(m_views.calls.last().startsWith(QStringLiteral("view PopUp.qml")), 8000);
        QVERIFY(!m_views.calls.filter(QStringLiteral("view PopUp.qml")).isEmpty());
        QCOMPARE(m_views.calls.filter(QStringLiteral("view PopUp.qml")).size(), 1);
    }

    void repliesWhileConnected_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("closingBefore");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<bool>("closingAfter");
        // Losing the account during a session is final: the pop-up appears and the front is marked
        // as closing.
        const QString deleted = QStringLiteral(
            "view PopUp.qml body=Perhaps our account was deleted.\nBrevonix will be closed. caption=Login failed doQuit=true");
        QTest::newRow("status") << QByteArray("<data><status>1</status></data>") << false << QStringList() << false;
        QTest::newRow("5") << QByteArray("<data><error>5</error></data>") << false << QStringList{deleted} << true;
        QTest::newRow("12") << QByteArray("<data><error>12</error></data>") << false << QStringList{deleted} << true;
        // Code 14 stops a login, but a client that is already connected takes no notice of it.
        QTest::newRow("14 ignored") << QByteArray("<data><error>14</error></data>") << false << QStringList() << false;
        // A missed contact during a session is no reason to disturb the user, unlike the same
        // empty reply before login.
        QTest::newRow("no contact") << QByteArray() << false << QStringList() << false;
        // Once closing has begun, even an error that would normally end the session must not open
        // another pop-up.
        QTest::newRow("closing drops all") << QByteArray("<data><error>5</error></data>") << true << QStringList() << true;
        // Moderator 2 gives the plain title, where 4 gives "Moderator" and -1 "Viewer only". Parts
        // missing from the contact stay empty, hence the three bars. No "connect" follows, as the
        // client is connected already.
        QTest::newRow("contact request")
            << QByteArray("<data><status>1</status><buddy_email>c@d.org</buddy_email><moderator>2</moderator></data>")
            << false << QStringList({QStringLiteral("title Brevonix"), QStringLiteral("buddy c@d.org|||")}) << false;
    }
    void repliesWhileConnected()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, closingBefore);
        QFETCH(QStringList, calls);
        QFETCH(bool, closingAfter);
        // A front that is not null makes the client treat the reply as one received during a
        // session.
        m_korvan = &m_front;
        g_frontState = &m_frontState;
        m_frontState.closing = closingBefore;
        reply(body);
        QCOMPARE(m_views.calls, calls);
        QCOMPARE(m_frontState.closing, closingAfter);
    }

    void loginSlotStoresAndLogsIn()
    {
        // Blanks around the address, inside the password and before the URL have to be gone in the
        // stored values: "p w" is stored as the MD5 of "pw".
        m_settings->setUserLogin(QStringLiteral(" ann@example.org "));
        m_settings->setPassword(QStringLiteral("p w"));
        m_settings->setDatabase(QStringLiteral(" ") + base());
        m_settings->slot_loginChanged();
        QTRY_VERIFY_WITH_TIMEOUT(!m_views.calls.filter(QStringLiteral("connect ")).isEmpty(), 5000);
        // Reads through a second QSettings object, so the check covers what was stored and not
        // just the values held in memory.
        QSettings f(MySettings::filePath(), QSettings::IniFormat);
        QCOMPARE(f.value("Email").toString(), QStringLiteral("ann@example.org"));
        QCOMPARE(f.value("Password").toString(), md5Hex(QStringLiteral("pw")));
        QCOMPARE(f.value("Database Url").toString(), base());
        // The enciphered copy belongs to plain login names only, so a login by email address must
        // not write it.
        QVERIFY(!f.contains("Password AD"));
        QVERIFY(!f.contains("Language"));
        QCOMPARE(m_settings->password(), md5Hex(QStringLiteral("pw")));

        // Unchanged data before any front exists log in all the same.
        const int before = m_server.requests().size();
        // With no front yet, the slot has to log in even though nothing changed; exactly one
        // further request is expected.
        m_settings->slot_loginChanged();
        QTRY_COMPARE_WITH_TIMEOUT(m_server.requests().size(), before + 1, 5000);
    }

    void plainLoginNameUsesTheEncipheredPassword()
    {
        m_settings->setUserLogin(QStringLiteral("ann"));
        m_settings->setPassword(QStringLiteral("pass word"));
        m_settings->slot_loginChanged();
        QTRY_VERIFY_WITH_TIMEOUT(m_views.calls.contains(QStringLiteral("connect Plain Ann/ann")), 5000);
        // For a name without "@" the password is sent as typed, with its blank and without
        // hashing.
        QCOMPARE(lastQuery().value("login_pass").toString(), QStringLiteral("pass word"));
        QFile raw(MySettings::filePath());
        QVERIFY(raw.open(QIODevice::ReadOnly));
        const QByteArray bytes = raw.readAll();
        // QSettings writes a blank in an INI key as "%20", so either spelling of the key is
        // accepted.
        QVERIFY(bytes.contains("Password%20AD") || bytes.contains("Password AD"));
        // The password itself must not be readable in the file.
        QVERIFY(!bytes.contains("pass word"));

        // Without the stored copy the login view opens, without registration.
        QSettings(MySettings::filePath(), QSettings::IniFormat).remove("Password AD");
        m_views.calls.clear();
        m_settings->startLogin();
        // No waiting is needed, since no request is sent: startLogin() opens the view before it
        // returns.
        QCOMPARE(m_views.calls.last(), QStringLiteral("view PopUpLogin.qml showRegister=false"));
        QCOMPARE(m_settings->password(), QString());
    }

    void loginSlotWhileConnectedRestartsOnlyOnChange()
    {
        m_settings->setUserLogin(QStringLiteral("ann@example.org"));
        m_settings->setPassword(QStringLiteral("pw"));
        // Stands for a running session, in which changed login data ask for a restart instead of a
        // new login.
        m_korvan = &m_front;
        g_frontState = &m_frontState;
        m_settings->slot_loginChanged(); // stores, so it offers the restart
        QCOMPARE(m_views.calls.size(), 1);
        QVERIFY(m_frontState.closing);
        // Reset by hand, so that a flag set again below can only come from the next call.
        m_frontState.closing = false;
        m_views.calls.clear();
        const int before = m_server.requests().size();
        m_settings->slot_loginChanged(); // nothing changed
        QVERIFY(m_views.calls.isEmpty());
        QVERIFY(!m_frontState.closing);
        // A different database URL alone is enough to count as a change.
        m_settings->setDatabase(base() + QStringLiteral("other/"));
        m_settings->slot_loginChanged();
        QCOMPARE(m_views.calls, QStringList({QStringLiteral(
                                    "view PopUp.qml body=Brevonix will restart now,\nfor your changes to come into "
                                    "effect. doQuit=true restartOnQuit=true")}));
        QVERIFY(m_frontState.closing);
        // Leaves time for a stray request; neither the restart offers nor the unchanged call may
        // contact the server.
        QTest::qWait(100);
        QCOMPARE(m_server.requests().size(), before);
    }

    void startLoginMissingDataOrLight()
    {
        // Nothing is filled in yet, so the login view and its sound come at once, with
        // registration offered.
        m_settings->startLogin();
        QCOMPARE(m_views.calls, QStringList({QStringLiteral("view PopUpLogin.qml showRegister=true")}));
        QCOMPARE(m_sounds.played, QStringList({QStringLiteral("sounds/hand.wav")}));
        m_views.calls.clear();
        // In this mode startLogin() does nothing even with complete login data: it makes no view
        // call and sends no request.
        m_views.light = true;
        m_settings->setUserLogin(QStringLiteral("ann@example.org"));
        m_settings->setPassword(md5Hex(QStringLiteral("pw")));
        const int before = m_server.requests().size();
        m_settings->startLogin();
        QTest::qWait(100);
        QVERIFY(m_views.calls.isEmpty());
        QCOMPARE(m_server.requests().size(), before);
    }
};

// Runs with a QCoreApplication, which has the event loop that processes and network replies need
// but requires no display.
QTEST_GUILESS_MAIN(DirectoryTest)
#include "directory_test.moc"
