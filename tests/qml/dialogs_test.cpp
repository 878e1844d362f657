// The settings, login and account dialogs inside the root scene: what the
// user edits reaches the settings object (on a temporary settings file), the
// login and the registration go out to the local directory server, the device
// choosers list the real Qt devices, and light mode enters the conference
// without a registration.

#include "QmlTestHarness.h"

#include "CMyXML.h"
#include "DirectoryRequest.h"
#include "MySettings.h"
#include "ShellValues.h"
#include "audio/CAudioIO.h"
#include "tests/audio/hub_fixtures.h"
#include "tests/shellcore/ShellTestSupport.h"
#include "video/CVideoIn.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

#include <memory>

namespace {

using shelltest::md5Hex;

// The QML manager of a session: records whom the account dialog connects.
class SessionManager : public qmltest::ManagerStandIn
{
    Q_OBJECT
public:
    // Takes the finished "name/mail" text and only stores it, so a case can compare the whole
    // list. The light mode case expects one entry here, the registration case none.
    Q_INVOKABLE void connectToServer(const QString &nameMail) { connected << nameMail; }
    QStringList connected;
};

// The camera front's look-ups without opening a camera.
class CameraStandIn : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList captureDevices READ captureDevices NOTIFY captureDevicesChanged)
    Q_PROPERTY(QString currentDevice READ currentDevice NOTIFY deviceChanged)
public:
    // The look-ups answer from the public fields below. Nothing here emits the notify signals, so
    // a case fills `devices` and `current` before it hands the object to the scene.
    QStringList captureDevices() const { return devices; }
    QString currentDevice() const { return current; }
    // Counts instead of searching, which lets a case prove that opening the chooser asked for a
    // fresh look-up.
    Q_INVOKABLE void checkDevices() { ++checks; }
    QStringList devices;
    // Stays what the case set, even after another camera is chosen. The settings case relies on
    // this to tell the camera front's value from the user's choice.
    QString current;
    int checks = 0;
signals:
    void captureDevicesChanged();
    void deviceChanged();
};

// The front's preview operations.
class PreviewFront : public QObject
{
    Q_OBJECT
public:
    // The bool goes into the text as a number, so a stop for the first preview reads "stop 0".
    Q_INVOKABLE void stop_preview_video(bool second) { calls << QStringLiteral("stop %1").arg(second); }
    Q_INVOKABLE void start_preview_video(int width, int height, const QString &device, bool second)
    {
        // Gives for example "start 480x288 Cam B 0": size, device and the second-preview flag in
        // one string, so that the order of stops and starts can be compared as a list.
        calls << QStringLiteral("start %1x%2 %3 %4").arg(width).arg(height).arg(device).arg(second);
    }
    QStringList calls;
};

} // namespace

// One harness, one root scene, one settings object and one directory server serve all the cases.
// Settings and recorded requests therefore carry over from case to case: each case stores the
// values it depends on and counts the earlier requests before it triggers a new one. init() and
// cleanup() reset only the warnings, the recordings, light mode and the pop-ups.
class DialogsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<qmltest::QmlTestHarness> h;
    // Declared after the harness and so destroyed before it. cleanupTestCase() drops the harness
    // explicitly, which keeps this object alive for as long as the scene refers to it.
    SessionManager m_manager;
    shelltest::RecordingViews m_views;
    shelltest::ToolProcess m_directory;
    // Borrowed from the harness, set in initTestCase() and valid until the harness is reset.
    MySettings *s = nullptr;

    // The closing slash counts, because cases compare the stored URL with this exact text.
    QString directoryBase() const { return QStringLiteral("http://127.0.0.1:%1/").arg(m_directory.port()); }

    // Opens a document the way the shell does, through the scene's loadView.
    QQuickItem *open(const QString &file, const QString &objectName, const QVariantMap &params = {})
    {
        // The signal reaches the scene through the QMLManager context object. The loop gives the
        // pop-up about half a second to appear, and the further 200 ms let it settle so that focus
        // and visibility can be checked. The result is null when nothing of that name turned up,
        // hence the QVERIFY around most calls.
        emit m_manager.loadView(file, params);
        for (int i = 0; i < 50 && !h->find(objectName); ++i)
            qmltest::QmlTestHarness::wait(10);
        qmltest::QmlTestHarness::wait(200);
        return qobject_cast<QQuickItem *>(h->find(objectName));
    }
    // Null when the object is absent. Many callers use the result directly, so the pop-up it
    // belongs to has to be open.
    QQuickItem *item(const QString &objectName) const { return qobject_cast<QQuickItem *>(h->find(objectName)); }
    // True once the pop-up of that name has gone (faded out and destroyed).
    bool gone(const QString &objectName)
    {
        // Polls for about a second at most and returns at once when the object is already gone.
        for (int i = 0; i < 100 && h->find(objectName); ++i)
            qmltest::QmlTestHarness::wait(10);
        return !h->find(objectName);
    }
    void click(QQuickItem *target)
    {
        // A failing QVERIFY in a helper returns from the helper alone. The case is marked as
        // failed but goes on with its next statement.
        QVERIFY(target);
        // The mouse event needs window coordinates. The item's centre is mapped to the scene,
        // which the view shows from its top left corner.
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(h->view(), Qt::LeftButton, {}, centre.toPoint());
        // Lets the scene handle the click before the caller looks at the outcome.
        qmltest::QmlTestHarness::wait(20);
    }
    void key(int k)
    {
        // The event goes to the window, so whichever item holds the active focus receives it.
        // Callers set the focus first or rely on what the dialog focuses by itself.
        QTest::keyClick(h->view(), Qt::Key(k));
        qmltest::QmlTestHarness::wait(20);
    }
    void type(const QString &text)
    {
        // Sends one key click per character to the focused field. toLatin1() yields 0 for a
        // character outside Latin-1, so this suits plain text only; setText() takes any text.
        for (const QChar c : text)
            QTest::keyClick(h->view(), c.toLatin1());
        qmltest::QmlTestHarness::wait(20);
    }
    // Picks `entry` in a chooser the way the keyboard does: Down opens the
    // list, Return takes the highlighted row.
    void choose(QQuickItem *combo, const QString &entry)
    {
        // Focus comes first because the key events follow it.
        combo->forceActiveFocus();
        key(Qt::Key_Down);
        // Looks the entry up by its text and sets the row directly, so the choice does not depend
        // on where the highlight stood. An entry that is missing gives -1 and is named in the
        // failure.
        const int row = combo->property("listEntries").toStringList().indexOf(entry);
        QVERIFY2(row >= 0, qPrintable(entry));
        combo->setProperty("selectedIndex", row);
        key(Qt::Key_Return);
    }
    void keys(QQuickItem *target, int k, int times)
    {
        // Focuses once and then presses the key `times` times, with the pause in key() after each
        // press, so a slider handles every step singly.
        target->forceActiveFocus();
        for (int i = 0; i < times; ++i)
            key(k);
    }
    // Replaces the whole content without keyboard or focus, unlike type(), which sends its keys to
    // the focused field.
    static void setText(QQuickItem *field, const QString &text) { field->setProperty("text", text); }
    QList<QJsonObject> requests(const QString &operation)
    {
        // Collects the query parts of the recorded requests for one operation, in the order the
        // server process lists them. The list covers the whole run, which is why cases note its
        // size beforehand and then read last().
        QList<QJsonObject> found;
        for (const QJsonObject &r : m_directory.requests())
            if (r.value(QStringLiteral("operation")).toString() == operation)
                found << r.value(QStringLiteral("query")).toObject();
        return found;
    }
    bool waitForRequests(const QString &operation, int count)
    {
        // Waits up to about five seconds, since a request goes out asynchronously and may arrive
        // after the dialog has closed. `count` is the total for the run, not the number of new
        // requests: callers pass the earlier size plus one.
        for (int i = 0; i < 500 && requests(operation).size() < count; ++i)
            qmltest::QmlTestHarness::wait(10);
        return requests(operation).size() >= count;
    }
    QString problems() const { return h->warnings().join(QLatin1Char('\n')); }

private slots:
    void initTestCase()
    {
        h = std::make_unique<qmltest::QmlTestHarness>();
        // Has to come before the load, so that manager.qml finds the recording manager when its
        // bindings and connections are set up.
        h->setContextObject(QStringLiteral("QMLManager"), &m_manager);
        QVERIFY2(h->load(QStringLiteral("manager.qml")), qPrintable(problems()));
        s = h->settings();
        s->read();
        // Calls of the shell to its views end up in m_views, while directory requests really go
        // out through CMyXML::send. The login case needs both: the server's answer is what leads
        // to the recorded connect.
        g_shell = &m_views;
        setDirectorySender(&CMyXML::send);

        QJsonArray accounts;
        // The account holds the plain password, whereas the login case expects md5Hex("secret") in
        // the request.
        accounts << QJsonObject{{"email", "ann@example.org"}, {"name", "Ann"}, {"password", "secret"}};
        // Lies one level above the directory of the settings file: settings in /tmp/x/conf/ would
        // give /tmp/x/accounts.json.
        QFile f(QDir(QFileInfo(MySettings::filePath()).absolutePath()).filePath(QStringLiteral("../accounts.json")));
        QVERIFY(QDir().mkpath(QFileInfo(f).absolutePath()));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(accounts).toJson());
        // Closing writes the buffered text to disk, which must happen before the server process
        // starts and reads the file.
        f.close();
        QVERIFY(m_directory.start(QStringLiteral("dirserver.py"),
                                  {QStringLiteral("--accounts"), QFileInfo(f).absoluteFilePath()}));
    }
    void cleanupTestCase()
    {
        // The global hooks are cleared before the members they point to go away. The harness
        // follows while the manager still exists.
        g_shell = nullptr;
        setDirectorySender(nullptr);
        h.reset();
    }
    void init()
    {
        // Drops earlier warnings, so the check in cleanup() concerns this case alone.
        h->clearWarnings();
        m_views.calls.clear();
        m_manager.connected.clear();
        // The manager is shared, so a case that switched light mode on would otherwise pass it to
        // the next one.
        m_manager.setIsLight(false);
    }
    void cleanup()
    {
        // Whatever a case left open goes before the next one.
        for (const char *name : {"popUpLogin", "popUpCreateAccount", "popUpSettings"})
            while (QObject *o = h->find(QString::fromLatin1(name)))
                delete o;
        // Checked after the pop-ups are deleted, so a warning raised by their destruction fails
        // the case as well. Every case thus also verifies that its dialogs run without QML
        // warnings.
        QVERIFY2(h->warnings().isEmpty(), qPrintable(problems()));
    }

    // ---- login data

    void loginAppliesTypedDataAndLogsIn()
    {
        // Empty stored data makes the fields start empty, so the text typed below is all they
        // contain.
        s->setUserLogin(QString());
        s->setPassword(QString());
        s->setDatabase(directoryBase());
        QQuickItem *popUp = open(QStringLiteral("PopUpLogin.qml"), QStringLiteral("popUpLogin"),
                                 {{QStringLiteral("showRegister"), true}});
        QVERIFY(popUp);
        QCOMPARE(popUp->property("caption").toString(), QStringLiteral("Login Data"));
        // Opened without allowCancel, the dialog offers no way out: no cancel button here, and no
        // effect of Escape further down.
        QVERIFY(!item(QStringLiteral("cancelButton"))->isVisible());
        QVERIFY(item(QStringLiteral("registerLine"))->isVisible());
        QQuickItem *apply = item(QStringLiteral("applyButton"));
        QVERIFY(!apply->property("enabled").toBool());

        // The e-mail field has the focus; Tab moves on to the password.
        type(QStringLiteral("ann@example.org"));
        key(Qt::Key_Tab);
        // The e-mail alone is not enough. The button becomes usable only once the password is
        // filled in too.
        QVERIFY(!apply->property("enabled").toBool());
        type(QStringLiteral("secret"));
        QCOMPARE(item(QStringLiteral("emailField"))->property("text").toString(), QStringLiteral("ann@example.org"));
        QVERIFY(apply->property("enabled").toBool());

        // Escape cannot dismiss it: it was not opened cancellable.
        key(Qt::Key_Escape);
        QVERIFY(h->find(QStringLiteral("popUpLogin")));

        // Earlier cases may have logged in already, so the new request is recognised by the count
        // going up.
        const int before = requests(QStringLiteral("data_login.php")).size();
        key(Qt::Key_Return);
        QVERIFY(gone(QStringLiteral("popUpLogin")));
        QCOMPARE(s->userLogin(), QStringLiteral("ann@example.org"));
        // The settings keep the hash and never the typed text. The same hash is expected in the
        // request below.
        QCOMPARE(s->password(), md5Hex(QStringLiteral("secret")));
        QCOMPARE(s->databaseURL(), directoryBase());
        QVERIFY(waitForRequests(QStringLiteral("data_login.php"), before + 1));
        const QJsonObject q = requests(QStringLiteral("data_login.php")).last();
        QCOMPARE(q.value(QStringLiteral("login_mail")).toString(), QStringLiteral("ann@example.org"));
        QCOMPARE(q.value(QStringLiteral("login_pass")).toString(), md5Hex(QStringLiteral("secret")));
        // The directory accepted: the shell goes on to the conference server.
        for (int i = 0; i < 300 && !m_views.calls.join(' ').contains(QStringLiteral("connect")); ++i)
            qmltest::QmlTestHarness::wait(10);
        // The name "Ann" was not typed in this case; it stands in the accounts file. Finding it in
        // the connect call shows that the directory's answer was used.
        QVERIFY2(m_views.calls.join(' ').contains(QStringLiteral("Ann/ann@example.org")),
                 qPrintable(m_views.calls.join('\n')));
    }

    void loginFromSettingsIsCancellableAndFillsTheDefaultUrl()
    {
        // Complete login data leaves the apply button usable, so the URL can be tested by itself.
        s->setUserLogin(QStringLiteral("ann@example.org"));
        s->setPassword(md5Hex(QStringLiteral("secret")));
        s->setDatabase(directoryBase());
        QQuickItem *popUp = open(QStringLiteral("PopUpLogin.qml"), QStringLiteral("popUpLogin"),
                                 {{QStringLiteral("allowCancel"), true}});
        QVERIFY(popUp);
        QVERIFY(item(QStringLiteral("cancelButton"))->isVisible());
        QVERIFY(!item(QStringLiteral("registerLine"))->isVisible());
        QCOMPARE(item(QStringLiteral("urlField"))->property("text").toString(), directoryBase());

        // Escape in a field cancels and changes nothing.
        key(Qt::Key_Escape);
        QVERIFY(gone(QStringLiteral("popUpLogin")));
        QCOMPARE(s->databaseURL(), directoryBase());

        // An emptied URL field stores the installation's default.
        QVERIFY(open(QStringLiteral("PopUpLogin.qml"), QStringLiteral("popUpLogin"),
                     {{QStringLiteral("allowCancel"), true}}));
        setText(item(QStringLiteral("urlField")), QString());
        click(item(QStringLiteral("applyButton")));
        QVERIFY(gone(QStringLiteral("popUpLogin")));
        QCOMPARE(s->databaseURL(), defaultDatabaseUrl());
        // Later cases share the settings, so the local server is put back in place of the default.
        s->setDatabase(directoryBase());
    }

    void loginClosesWhenLightModeStarts()
    {
        QVERIFY(open(QStringLiteral("PopUpLogin.qml"), QStringLiteral("popUpLogin")));
        // No button is pressed: the change of mode alone has to close the dialog. init() turns
        // light mode off again.
        m_manager.setIsLight(true);
        QVERIFY(gone(QStringLiteral("popUpLogin")));
    }

    // ---- account

    void registrationLinkOpensTheAccountDialogWhichRegisters()
    {
        // The stored login is expected as the preset e-mail of the account dialog, while name and
        // password start empty.
        s->setUserLogin(QStringLiteral("new@example.org"));
        s->setDatabase(directoryBase());
        QVERIFY(open(QStringLiteral("PopUpLogin.qml"), QStringLiteral("popUpLogin"),
                     {{QStringLiteral("showRegister"), true}}));
        QQuickItem *line = item(QStringLiteral("registerLine"));
        // Emits the line's signal directly, so the case does not depend on where the link is drawn
        // inside the text.
        QMetaObject::invokeMethod(line, "linkActivated", Q_ARG(QString, QStringLiteral("register")));
        QVERIFY(gone(QStringLiteral("popUpLogin")));
        for (int i = 0; i < 50 && !h->find(QStringLiteral("popUpCreateAccount")); ++i)
            qmltest::QmlTestHarness::wait(10);
        QVERIFY(h->find(QStringLiteral("popUpCreateAccount")));
        QVERIFY(item(QStringLiteral("cancelButton"))->isVisible());
        QCOMPARE(item(QStringLiteral("nameField"))->property("text").toString(), QString());
        setText(item(QStringLiteral("nameField")), QStringLiteral("  Neo  "));
        QCOMPARE(item(QStringLiteral("emailField"))->property("text").toString(), QStringLiteral("new@example.org"));
        QCOMPARE(item(QStringLiteral("passwordField"))->property("text").toString(), QString());
        QQuickItem *apply = item(QStringLiteral("applyButton"));
        // Blanks alone do not count as a password. Blanks around a text are cut off: " pw1 " is
        // sent as the hash of "pw1", and "  Neo  " as "Neo".
        setText(item(QStringLiteral("passwordField")), QStringLiteral("   "));
        QVERIFY(!apply->property("enabled").toBool());
        setText(item(QStringLiteral("passwordField")), QStringLiteral(" pw1 "));
        QVERIFY(apply->property("enabled").toBool());

        const int before = requests(QStringLiteral("data_create.php")).size();
        click(apply);
        QVERIFY(gone(QStringLiteral("popUpCreateAccount")));
        QVERIFY(waitForRequests(QStringLiteral("data_create.php"), before + 1));
        const QJsonObject q = requests(QStringLiteral("data_create.php")).last();
        QCOMPARE(q.value(QStringLiteral("login_name")).toString(), QStringLiteral("Neo"));
        QCOMPARE(q.value(QStringLiteral("login_mail")).toString(), QStringLiteral("new@example.org"));
        QCOMPARE(q.value(QStringLiteral("login_pass")).toString(), md5Hex(QStringLiteral("pw1")));
        // Outside light mode the dialog registers at the directory and does not ask the manager to
        // connect.
        QVERIFY(m_manager.connected.isEmpty());
    }

    void accountCancelReturnsToTheLogin()
    {
        QVERIFY(open(QStringLiteral("PopUpCreateAccount.qml"), QStringLiteral("popUpCreateAccount"),
                     {{QStringLiteral("name"), QStringLiteral("Zed")}}));
        QCOMPARE(item(QStringLiteral("nameField"))->property("text").toString(), QStringLiteral("Zed"));
        key(Qt::Key_Escape);
        QVERIFY(gone(QStringLiteral("popUpCreateAccount")));
        // No parameters are passed here, so the showRegister flag checked below has to come from
        // the login that the cancel brought up.
        QQuickItem *login = open(QStringLiteral("PopUpLogin.qml"), QStringLiteral("popUpLogin"));
        QVERIFY(login);
        QVERIFY(login->property("showRegister").toBool());
    }

    void lightModeEntersWithNameAndRandomId()
    {
        m_manager.setIsLight(true);
        const int before = requests(QStringLiteral("data_create.php")).size();
        QQuickItem *popUp = open(QStringLiteral("PopUpCreateAccount.qml"), QStringLiteral("popUpCreateAccount"));
        QVERIFY(popUp);
        QCOMPARE(popUp->property("caption").toString(), QStringLiteral("Please enter your name"));
        QVERIFY(!item(QStringLiteral("emailField"))->isVisible());
        QVERIFY(!item(QStringLiteral("passwordField"))->isVisible());
        QVERIFY(!item(QStringLiteral("cancelButton"))->isVisible());
        QVERIFY(!item(QStringLiteral("applyButton"))->property("enabled").toBool());
        // Light mode has no login to go back to, so Escape must leave the dialog open.
        key(Qt::Key_Escape);
        QVERIFY(h->find(QStringLiteral("popUpCreateAccount")));

        // The name field has the focus.
        type(QStringLiteral(" Guest "));
        key(Qt::Key_Return);
        QVERIFY(gone(QStringLiteral("popUpCreateAccount")));
        // The typed blanks are cut off, and the settings' random id takes the place of the mail
        // address after the slash.
        QCOMPARE(m_manager.connected,
                 QStringList{QStringLiteral("Guest/") + s->randomUuid().toString()});
        // Gives an unwanted registration time to reach the server; without the pause the unchanged
        // count would prove little.
        qmltest::QmlTestHarness::wait(300);
        QCOMPARE(requests(QStringLiteral("data_create.php")).size(), before);
    }

    // ---- settings

    void bitRateStepsAndCustomSizes_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<QSize>("custom");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QStringList>("sizes");
        // The sizes offered in every row. A custom size is expected at its place in ascending
        // order: 800x480 last, 200x100 first, 400x240 between 320x192 and 480x288.
        const QStringList standard{"240x144", "320x192", "480x288", "640x384"};
        QTest::newRow("step") << 128 << QSize(800, 480) << "Bitrate: 128 kbit/s"
                              << (standard + QStringList{"800x480"});
        // 300 is not one of the slider's steps, so 1280 is shown instead, and an empty custom size
        // adds no entry.
        QTest::newRow("not a step") << 300 << QSize(0, 0) << "Bitrate: 1280 kbit/s" << standard;
        // A stored 0 stands for no limit and is shown as the infinity sign.
        QTest::newRow("unlimited") << 0 << QSize(200, 100) << QString::fromUtf8("Bitrate: \u221e kbit/s")
                                   << (QStringList{"200x100"} + standard);
        QTest::newRow("custom among them") << 1280 << QSize(400, 240) << "Bitrate: 1280 kbit/s"
                                           << QStringList{"240x144", "320x192", "400x240", "480x288", "640x384"};
    }
    void bitRateStepsAndCustomSizes()
    {
        QFETCH(int, stored);
        QFETCH(QSize, custom);
        QFETCH(QString, shown);
        QFETCH(QStringList, sizes);
        s->setBitRate(stored);
        s->setCustomVidSize(custom);
        QVERIFY(open(QStringLiteral("PopUpSettings.qml"), QStringLiteral("popUpSettings")));
        QQuickItem *slider = item(QStringLiteral("bitRateSlider"));
        QCOMPARE(slider->property("description").toString(), shown);
        // Opening the dialog must not write anything: in the row with 300 the slider shows 1280
        // and the setting still holds 300.
        QCOMPARE(item(QStringLiteral("resolutionBox"))->property("listEntries").toStringList(), sizes);
        // Moving the slider is not choosing; releasing on a step is.
        QCOMPARE(s->bitRate(), stored);
    }

    void settingsWriteChoicesAndRestartThePreview()
    {
        CameraStandIn camera;
        camera.devices = QStringList{QStringLiteral("Cam A"), QStringLiteral("Cam B")};
        camera.current = QStringLiteral("Cam A");
        PreviewFront front;
        h->setContextObject(QStringLiteral("VideoIn"), &camera);
        h->setContextObject(QStringLiteral("MyKorvan"), &front);
        // Known starting values: the first preview restart below is expected with this size, and
        // the slider starts from 320.
        s->setVidSize(QSize(480, 288));
        s->setBitRate(320);
        s->setAutoAccept(false);
        s->setShowStatus(false);
        QQuickItem *popUp = open(QStringLiteral("PopUpSettings.qml"), QStringLiteral("popUpSettings"));
        QVERIFY(popUp);
        QCOMPARE(popUp->property("caption").toString(), QStringLiteral("Settings"));
        QQuickItem *cameraBox = item(QStringLiteral("cameraBox"));
        QVERIFY(cameraBox->hasActiveFocus());
        QCOMPARE(cameraBox->property("value").toString(), QStringLiteral("Cam A"));

        // Its list is open (it has the focus), so the cameras were looked up.
        QVERIFY(camera.checks >= 1);
        choose(cameraBox, QStringLiteral("Cam B"));
        QCOMPARE(s->videoInDev(), QStringLiteral("Cam B"));
        // The value stays the camera front's until the preview has switched.
        QCOMPARE(cameraBox->property("value").toString(), QStringLiteral("Cam A"));
        QQuickItem *resolution = item(QStringLiteral("resolutionBox"));
        choose(resolution, QStringLiteral("320x192"));
        QCOMPARE(s->videoSize(), QSize(320, 192));
        QCOMPARE(resolution->property("value").toString(), QStringLiteral("320x192"));
        // Choosing the camera gives the first stop and start, with the stored size; choosing the
        // size gives the second pair. Both starts name Cam B, the chosen device, although the
        // camera front still reports Cam A. Each stop comes before its start.
        QCOMPARE(front.calls, (QStringList{"stop 0", "start 480x288 Cam B 0", "stop 0", "start 320x192 Cam B 0"}));

        // 320 kbit/s is step 8: seven steps right is unlimited, twelve back 96.
        QQuickItem *slider = item(QStringLiteral("bitRateSlider"));
        keys(slider, Qt::Key_Right, 7);
        QCOMPARE(s->bitRate(), 0);
        QCOMPARE(slider->property("description").toString(), QString::fromUtf8("Bitrate: \u221e kbit/s"));
        keys(slider, Qt::Key_Left, 12);
        // From step 8 seven presses lead to step 15, stored as 0; twelve back lead to step 3,
        // which is 96.
        QCOMPARE(s->bitRate(), 96);

        keys(item(QStringLiteral("autoAcceptBox")), Qt::Key_Space, 1);
        QVERIFY(s->autoAccept());

        QQuickItem *status = item(QStringLiteral("statusToggle"));
        QCOMPARE(status->property("text").toString(), QStringLiteral("display detailed status info"));
        click(status);
        QVERIFY(s->showStatus());
        // The text follows the setting and names what the next click would do.
        QCOMPARE(status->property("text").toString(), QStringLiteral("hide detailed status info"));

        // Tab runs through every control and comes back to the camera.
        const QStringList order{"resolutionBox", "inDeviceBox",   "inVolumeSlider", "outDeviceBox", "outVolumeSlider",
                                "bitRateSlider", "autoAcceptBox", "loginLink",      "cameraBox"};
        // The walk starts at the camera and ends there, which proves that the ring closes. The
        // status toggle is not a stop on it: loginLink follows autoAcceptBox directly.
        cameraBox->forceActiveFocus();
        for (const QString &next : order) {
            key(Qt::Key_Tab);
            QVERIFY2(item(next)->hasActiveFocus(), qPrintable(next));
        }
        // Checks the ring backwards and leaves the focus on the login link, where the next key
        // press needs it.
        key(Qt::Key_Backtab);
        QVERIFY(item(QStringLiteral("loginLink"))->hasActiveFocus());

        // Space on the login link swaps the settings for a cancellable login.
        key(Qt::Key_Space);
        QVERIFY(gone(QStringLiteral("popUpSettings")));
        // Called without allowCancel, so the flag checked below has to come from the login that
        // the link opened.
        QQuickItem *login = open(QStringLiteral("PopUpLogin.qml"), QStringLiteral("popUpLogin"));
        QVERIFY(login);
        QVERIFY(login->property("allowCancel").toBool());
        // Both doubles are locals of this case, so the scene has to let go of them before they are
        // destroyed.
        h->setContextObject(QStringLiteral("VideoIn"), nullptr);
        h->setContextObject(QStringLiteral("MyKorvan"), nullptr);
    }

    // An open list of a chooser draws over the sections below it, wherever
    // it reaches (the resolution list lay under the audio title and slider).
    void openListDrawsOverTheNextSection()
    {
        s->setVidSize(QSize(480, 288));
        // The custom size makes the resolution list one row longer, so it reaches further down
        // over the audio section.
        s->setCustomVidSize(QSize(800, 480));
        QQuickItem *popUp = open(QStringLiteral("PopUpSettings.qml"), QStringLiteral("popUpSettings"));
        QVERIFY(popUp);
        for (const char *name : {"resolutionBox", "inDeviceBox"}) {
            QQuickItem *combo = item(QString::fromLatin1(name));
            combo->forceActiveFocus();
            QQuickItem *list = combo->findChild<QQuickItem *>(QStringLiteral("comboList"));
            QVERIFY(list);
            const qreal full = combo->property("dropDownHeight").toReal();
            // A chooser without entries has no list to draw, as with the audio input on a machine
            // without devices.
            if (full <= 0)
                continue; // no devices here
            // The list opens with the focus. Sampling before it has its full height could hit
            // points it does not cover yet.
            QTRY_COMPARE(list->height(), full);
            qmltest::QmlTestHarness::wait(50);
            // Samples three points on the list's diagonal, from near the top to near the bottom,
            // where the later sections would show through.
            for (qreal f : {0.2, 0.5, 0.9}) {
                const QPointF p = list->mapToScene(QPointF(list->width() * f, list->height() * f));
                QQuickItem *top = h->paintedAt(p);
                bool inList = false;
                // The painted item is often a part of a row, so its parents are followed upwards
                // until the list is met or the root is passed.
                for (QQuickItem *i = top; i && !inList; i = i->parentItem())
                    inList = i == list;
                QVERIFY2(inList, qPrintable(QStringLiteral("%1 at %2: %3").arg(QLatin1String(name)).arg(f)
                                                .arg(top ? QString::fromLatin1(top->metaObject()->className()) : "nothing")));
            }
        }
    }

    void audioChoosersListTheRealDevices()
    {
        CAudioIO hub(nullptr, nullptr);
        h->setContextObject(QStringLiteral("AudioIO"), &hub);
        QQuickItem *popUp = open(QStringLiteral("PopUpSettings.qml"), QStringLiteral("popUpSettings"));
        QVERIFY(popUp);
        QQuickItem *in = item(QStringLiteral("inDeviceBox"));
        QQuickItem *out = item(QStringLiteral("outDeviceBox"));
        // The lists come once the pop-up has faded in.
        QTRY_COMPARE(in->property("listEntries").toStringList(), hub.inDevices());
        QTRY_COMPARE(out->property("listEntries").toStringList(), hub.outDevices());
        // The hint is checked and the hub withdrawn before the skip, because QSKIP leaves the
        // function and the hub goes with it.
        if (hub.inDevices().isEmpty() || hub.outDevices().isEmpty()) {
            QCOMPARE(in->property("textHint").toString(), QStringLiteral("no audio input found"));
            h->setContextObject(QStringLiteral("AudioIO"), nullptr);
            QSKIP("no audio devices here (start the test services)");
        }
        const QString inName = hub.inDevices().last();
        const QString outName = hub.outDevices().last();
        choose(in, inName);
        choose(out, outName);
        QCOMPARE(s->audioInDev(), inName);
        QCOMPARE(s->audioOutDev(), outName);
        QCOMPARE(hub.currentInDevice(), inName);
        QCOMPARE(hub.currentOutDevice(), outName);
        // Choosing a device must also start it; the streams may take a moment, hence the retry.
        QTRY_VERIFY(hub.isInRunning() && hub.isOutRunning());
        QCOMPARE(in->property("value").toString(), inName);
        QCOMPARE(out->property("value").toString(), outName);

        // The hub's own volume changes move the sliders; moving them sets it.
        QQuickItem *volume = item(QStringLiteral("outVolumeSlider"));
        emit hub.newOutVolumeChanged(0.25);
        // The hub counts from 0 to 1 and the slider in percent, so 0.25 becomes 25. Two presses to
        // the right make it 27, which the hub receives as 0.27.
        QCOMPARE(volume->property("value").toDouble(), 25.0);
        QCOMPARE(volume->property("description").toString(), QStringLiteral("Volume: 25%"));
        keys(volume, Qt::Key_Right, 2);
        QTRY_COMPARE(hub.outVolume(), 0.27);
        // The pop-up goes first, so nothing in it reacts while the streams stop and the hub is
        // withdrawn.
        delete popUp;
        hub.stopAudioIn();
        hub.stopAudioOut();
        h->setContextObject(QStringLiteral("AudioIO"), nullptr);
    }

    void audioDeviceThatFailsShowsTheFailure()
    {
        hubtest::TestHub hub;
        // Makes the input refuse to start, which real devices would not do on request.
        hub.in->startFails = true;
        h->setContextObject(QStringLiteral("AudioIO"), hub.hub.get());
        QVERIFY(open(QStringLiteral("PopUpSettings.qml"), QStringLiteral("popUpSettings")));
        QQuickItem *in = item(QStringLiteral("inDeviceBox"));
        QTRY_COMPARE(in->property("textHint").toString(), QStringLiteral("please select an audio input"));
        choose(in, QStringLiteral("dev B"));
        // The choice is stored even though the device did not start.
        QCOMPARE(s->audioInDev(), QStringLiteral("dev B"));
        // Exactly one attempt: a failure is reported, not retried.
        QCOMPARE(hub.in->starts, 1);
        QCOMPARE(in->property("textHint").toString(), QStringLiteral("failed to start device"));
        // The name is cleared on failure, so the chooser does not show a device that is not
        // running.
        QCOMPARE(in->property("value").toString(), QString());
        // A device that starts puts its name back.
        hub.in->startFails = false;
        choose(in, QStringLiteral("dev A"));
        QCOMPARE(in->property("value").toString(), QStringLiteral("dev A"));
        // The failure text must not outlive the failure: after a good start the usual hint is
        // back.
        QCOMPARE(in->property("textHint").toString(), QStringLiteral("please select an audio input"));
        delete h->find(QStringLiteral("popUpSettings"));
        h->setContextObject(QStringLiteral("AudioIO"), nullptr);
    }

    void cameraChooserListsTheRealCameras()
    {
        CVideoIn camera;
        h->setContextObject(QStringLiteral("VideoIn"), &camera);
        QVERIFY(open(QStringLiteral("PopUpSettings.qml"), QStringLiteral("popUpSettings")));
        QQuickItem *box = item(QStringLiteral("cameraBox"));
        // Works with or without a camera, since the expected list and hint both come from the real
        // front.
        QCOMPARE(box->property("listEntries").toStringList(), camera.captureDevices());
        QCOMPARE(box->property("textHint").toString(), camera.captureDevices().isEmpty()
                                                           ? QStringLiteral("no camera found")
                                                           : QStringLiteral("please select a camera"));
        delete h->find(QStringLiteral("popUpSettings"));
        h->setContextObject(QStringLiteral("VideoIn"), nullptr);
    }
};

// Supplies main() and runs the private slots as cases. The moc include after it is needed because
// the Q_OBJECT classes are defined in this .cpp.
QTEST_MAIN(DialogsTest)
#include "dialogs_test.moc"
