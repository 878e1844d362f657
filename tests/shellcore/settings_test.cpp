// The settings file: defaults, what save writes and keeps, migration from the
// previous version's folder, sizes, dialog bits, enciphered passwords, the
// save folder's bound.

#include "MySettings.h"
#include "PayloadCipher.h"
#include "ShellTestSupport.h"
#include "ShellValues.h"
#include "engine/ChannelTable.h"
#include "engine/Ckorvan.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <sys/stat.h>


class SettingsTest : public QObject
{
    Q_OBJECT

private:
    // Created in initTestCase() and deleted in cleanupTestCase(), so one private home serves the
    // whole run and only its settings folders are cleared between tests.
    shelltest::PrivateHome *m_home = nullptr;

    // Removes whole folders, not just the file, so that neither a saved value nor a migration
    // source is left over from the test before.
    void clearFolders()
    {
        QDir(QFileInfo(MySettings::filePath()).absolutePath()).removeRecursively();
        QDir(MySettings::previousVersionFolder()).removeRecursively();
    }
    // Reads through a QSettings object of its own, so the list shows what is stored, including
    // keys that a later save must leave alone.
    static QStringList fileKeys()
    {
        return QSettings(MySettings::filePath(), QSettings::IniFormat).allKeys();
    }

private slots:
    void initTestCase()
    {
        m_home = new shelltest::PrivateHome;
        // The tests delete folders recursively, so this must hold before anything else runs: when
        // initTestCase() fails, QTest runs none of the test functions, and clearFolders() is not
        // reached with a path outside the private home.
        QVERIFY(MySettings::filePath().startsWith(m_home->path()));
        QVERIFY(MySettings::filePath().endsWith(QStringLiteral("/Brevonix.ini")));
    }
    void init() { clearFolders(); }
    void cleanupTestCase() { delete m_home; }

    void firstStartWritesTheSaveListOnly()
    {
        {
            MySettings s;
            // The spy is connected before read(), because the test expects read() to announce the
            // bit rate once even when there is no file and the value is the default.
            QSignalSpy bitRate(&s, &MySettings::bitRateChanged);
            s.read();
            QCOMPARE(bitRate.count(), 1);
            QCOMPARE(s.value(QStringLiteral("Bit Rate")).toInt(), 320);
            QCOMPARE(s.value(QStringLiteral("IP Port")).toInt(), 5700);
            QCOMPARE(s.value(QStringLiteral("use P2P")).toInt(), 1);
            QCOMPARE(s.value(QStringLiteral("Quality")).toInt(), 30);
            QCOMPARE(s.value(QStringLiteral("Proxy Port")).toInt(), 8080);
            QCOMPARE(s.value(QStringLiteral("use IE ProxySettings")).toBool(), true);
            QCOMPARE(s.videoSize(), QSize(480, 288));
            QCOMPARE(s.customVidSize(), QSize(800, 480));
            QVERIFY(s.databaseURL().endsWith(QLatin1Char('/')));
            // An unknown key gives back the caller's fallback, here 7.
            QCOMPARE(s.value(QStringLiteral("no such key"), 7).toInt(), 7);
            // Reading fills in defaults in memory only; the file appears with save().
            QVERIFY(!QFile::exists(MySettings::filePath()));
            s.save();
        }
        QStringList keys = fileKeys();
        keys.sort();
        // The comparison is exact in both directions: a key added to or dropped from what a first
        // save writes must be changed here too. Both lists are sorted, so the order does not
        // matter.
        QStringList expected = {"IP Port", "use P2P", "use VAS", "hide Bit Rate", "Auto Accept Calls",
                                "use SIP", "Bit Rate", "Quality", "Video Capture", "Video Size",
                                "Custom Video Size", "Audio Record", "Audio Play", "show detailed status",
                                "AppSharing Position", "Proxy Password", "Proxy Username", "Proxy Address",
                                "Proxy Port", "use IE ProxySettings", "Disabled Dialogs", "Random UUID"};
        expected.sort();
        QCOMPARE(keys, expected);
        QSettings f(MySettings::filePath(), QSettings::IniFormat);
        QCOMPARE(f.value("Video Size").toString(), QStringLiteral("480x288"));
        // The flag is stored as the number 0, not as the word "false".
        QCOMPARE(f.value("Auto Accept Calls").toString(), QStringLiteral("0"));
        // Masks out everything but the read bits of group and others, so the result is empty only
        // if neither is set.
        QCOMPARE(QFileInfo(MySettings::filePath()).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                 QFileDevice::Permissions());
    }

    // The file holds the login digest: its folder is made 0700 and the file
    // 0600 from the start, whatever the umask lets through.
    void fileAndFolderArePrivateWhateverTheUmask()
    {
        const QString folder = QFileInfo(MySettings::filePath()).absolutePath();
        QDir(folder).removeRecursively();
        QDir(QFileInfo(folder).absolutePath()).removeRecursively(); // "Korvan GmbH" too
        // With a umask of 0 no permission bit is removed by the system, so the modes checked below
        // are the ones the code itself asked for. The old umask is put back before the first
        // check, because a failing QCOMPARE leaves the function at once.
        const mode_t before = ::umask(0);
        {
            MySettings s;
            s.read();
            s.save();
        }
        ::umask(before);
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &st), 0);
        // The mask drops the file type bits that st_mode also carries.
        QCOMPARE(st.st_mode & 0777, mode_t(0700));
        QCOMPARE(::stat(QFile::encodeName(QFileInfo(folder).absolutePath()).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0700));
        QCOMPARE(::stat(QFile::encodeName(MySettings::filePath()).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
    }

    void valuesSurviveARoundTripAndUnsavedKeysStay()
    {
        QUuid firstUuid;
        {
            // QSettings writes its values out at the latest when it is destroyed, so the block has
            // to end before read() opens the file. Neither key is among those a first save writes,
            // which makes them a test for keys that save() must keep.
            QSettings f(MySettings::filePath(), QSettings::IniFormat);
            f.setValue("use Tarvel", 2);
            f.setValue("Save Dir", "/srv/recordings");
        }
        {
            MySettings s;
            s.read();
            QCOMPARE(s.useTarvel(), 2);
            // read() also hands the folder on to the free function saveDir(), which lives outside
            // the object.
            QCOMPARE(saveDir(), QStringLiteral("/srv/recordings"));
            s.setBitRate(1024);
            s.setAutoAccept(true);
            s.setVidSize(QSize(1280, 720));
            // The equals sign, quotes, umlaut, ampersand and hash would each be at risk if the INI
            // file were written without escaping.
            s.setAudioInDev(QStringLiteral("Mic = \"ä\" & #1"));
            s.setProxyUser(QStringLiteral("proxy-user"));
            firstUuid = s.randomUuid();
            s.save();
        }
        // A second object has only the file to go by, so matching values prove that they were
        // stored and not just remembered.
        MySettings again;
        again.read();
        QCOMPARE(again.bitRate(), 1024);
        QCOMPARE(again.autoAccept(), true);
        QCOMPARE(again.videoSize(), QSize(1280, 720));
        QCOMPARE(again.audioInDev(), QStringLiteral("Mic = \"ä\" & #1"));
        QCOMPARE(again.proxyUser(), QStringLiteral("proxy-user"));
        QCOMPARE(again.randomUuid(), firstUuid);
        QCOMPARE(again.useTarvel(), 2);
        QSettings f(MySettings::filePath(), QSettings::IniFormat);
        QCOMPARE(f.value("Save Dir").toString(), QStringLiteral("/srv/recordings"));
        QCOMPARE(f.value("use Tarvel").toInt(), 2);
    }

    void ownConferenceNameIsSavedOnlyWithAFrontOutsideLightMode()
    {
        struct Front : IFront {
            bool isShare() const override { return false; }
            bool isSip() const override { return false; }
            void setAudioInfo(QString) override {}
            void tickVideoplayTime() override {}
            void StatistikUpdate(int, float) override {}
        } front;
        shelltest::RecordingViews views;
        g_shell = &views;
        clr_numlist("Ann/ann@example.org");
        // The own name reaches the file in one combination only: a front is set and the views are
        // not in light mode. With no front, or with a front in light mode, "ID" reads back empty.
        const struct {
            bool front;
            bool light;
            const char *id;
        } cases[] = {{false, false, ""}, {true, true, ""}, {true, false, "Ann/ann@example.org"}};
        for (const auto &c : cases) {
            // init() runs once for the whole function, so each case has to clear the folders
            // itself, or an ID saved by one case could be seen by the next.
            clearFolders();
            m_korvan = c.front ? &front : nullptr;
            views.light = c.light;
            MySettings s;
            s.read();
            s.save();
            QCOMPARE(QSettings(MySettings::filePath(), QSettings::IniFormat).value("ID").toString(),
                     QString::fromUtf8(c.id));
        }
        // front and views live on this function's stack, so the global pointers must not go on
        // naming them.
        m_korvan = nullptr;
        g_shell = nullptr;
    }

    void randomUuidIsNewAtEachReadUntilSaved()
    {
        MySettings a, b;
        a.read();
        // Nothing is saved between the two reads, so each object makes its own UUID. The round
        // trip test covers the other half: once saved, the UUID stays the same.
        b.read();
        QVERIFY(!a.randomUuid().isNull());
        QVERIFY(a.randomUuid() != b.randomUuid());
    }

    void previousVersionIsTakenOverOnceWithoutOpenGl()
    {
        // init() has removed this folder, so it is made again and filled with the fixture before
        // read() looks for an older file.
        QDir().mkpath(MySettings::previousVersionFolder());
        QVERIFY(QFile::copy(QStringLiteral(SHELL_FIXTURES "/previous/Brevonix.ini"),
                            MySettings::previousVersionFolder() + QStringLiteral("/Brevonix.ini")));
        {
            MySettings s;
            s.read();
            QCOMPARE(s.userLogin(), QStringLiteral("old.user@example.org"));
            QCOMPARE(s.password(), QStringLiteral("5f933566e6a228758725650790720349"));
            QCOMPARE(s.bitRate(), 512);
            QCOMPARE(s.videoSize(), QSize(640, 360));
            QCOMPARE(s.language(), QStringLiteral("de_DE"));
            QCOMPARE(s.useTarvel(), 2);
            s.save();
        }
        const QStringList keys = fileKeys();
        QVERIFY(keys.contains(QStringLiteral("Email")));
        QVERIFY(!keys.contains(QStringLiteral("use OpenGL")));

        // A file with its own login is never overwritten from the old one.
        {
            QSettings f(MySettings::filePath(), QSettings::IniFormat);
            f.setValue("Email", "new.user@example.org");
        }
        MySettings s;
        s.read();
        QCOMPARE(s.userLogin(), QStringLiteral("new.user@example.org"));
    }

    // A bad text gives the whole default size and is not repaired in part: "640x-480" does not
    // keep the width 640. The separator may be a lower or an upper case x.
    void sizesAcceptOnlyTwoPositiveWholeNumbers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("lower x") << "640x480" << QSize(640, 480);
        QTest::newRow("upper X") << "1280X720" << QSize(1280, 720);
        QTest::newRow("zero part") << "0x480" << settingdefault::videoSize();
        QTest::newRow("negative") << "640x-480" << settingdefault::videoSize();
        QTest::newRow("one part") << "640" << settingdefault::videoSize();
        QTest::newRow("three parts") << "1x2x3" << settingdefault::videoSize();
        QTest::newRow("letters") << "widexhigh" << settingdefault::videoSize();
        QTest::newRow("empty") << "" << settingdefault::videoSize();
    }
    void sizesAcceptOnlyTwoPositiveWholeNumbers()
    {
        QFETCH(QString, text);
        QFETCH(QSize, expected);
        {
            QSettings f(MySettings::filePath(), QSettings::IniFormat);
            f.setValue("Video Size", text);
        }
        MySettings s;
        s.read();
        QCOMPARE(s.videoSize(), expected);
    }

    void dialogBitsAreIndependent()
    {
        MySettings s;
        s.disableDialog(MySettings::GraphicsCompatDlg);
        QVERIFY(s.isDialogDisabled(MySettings::GraphicsCompatDlg));
        QVERIFY(!s.isDialogDisabled(MySettings::OldIntelCodecDlg));
        s.disableDialog(MySettings::OldIntelCodecDlg);
        // Both dialogs disabled give 3, which is 1 + 2, so each dialog has one of the two lowest
        // bits to itself.
        QCOMPARE(s.disabledDialogs(), 3);
        s.resetAllDialogs();
        QVERIFY(!s.isDialogDisabled(MySettings::GraphicsCompatDlg));
        QVERIFY(!s.isDialogDisabled(MySettings::OldIntelCodecDlg));
    }

    void proxyPasswordIsStoredEncipheredOnly()
    {
        // The secret holds a character outside ASCII, so the way back also checks that the text
        // encoding is kept.
        const QString secret = QStringLiteral("s3cr3t pässword");
        {
            MySettings s;
            s.read();
            // The password can only be enciphered with a key, so one must be in place after
            // read().
            QVERIFY(payloadKeyInstalled());
            s.setProxyPasswd(secret);
            s.save();
        }
        QFile raw(MySettings::filePath());
        QVERIFY(raw.open(QIODevice::ReadOnly));
        const QByteArray bytes = raw.readAll();
        // Looks at the raw bytes, since the getter would decipher the value. The part searched for
        // is plain ASCII, so it would show up whatever encoding the rest had.
        QVERIFY(!bytes.contains("s3cr3t"));
        // Proves that the password entry was written at all; otherwise the check above would also
        // pass on a file without it. INI files store the blank in a key as %20.
        QVERIFY(bytes.contains("Proxy%20Password") || bytes.contains("Proxy Password"));
        {
            MySettings s;
            s.read();
            QCOMPARE(s.proxyPasswd(), secret);
        }
        // Without a key nothing goes out in the clear and the old value stays.
        {
            MySettings s;
            s.read();
            // The key is cleared after read(), because a key is in place once read() has run, as
            // checked above.
            clearPayloadKey();
            s.setProxyPasswd(QStringLiteral("plain-text-never"));
            s.save();
        }
        QFile again(MySettings::filePath());
        QVERIFY(again.open(QIODevice::ReadOnly));
        QVERIFY(!again.readAll().contains("plain-text-never"));
        // This read deciphers the stored value again although the key was cleared, and it still
        // finds the first secret.
        MySettings s;
        s.read();
        QCOMPARE(s.proxyPasswd(), secret);
        // Too long to fit the enciphered field.
        QVERIFY(encipherStoredPassword(QString(kMaxStoredPasswordText, QLatin1Char('a'))).size() > 0);
        // One character past kMaxStoredPasswordText gives an empty result instead of a shortened
        // password.
        QVERIFY(encipherStoredPassword(QString(kMaxStoredPasswordText + 1, QLatin1Char('a'))).isEmpty());
        QVERIFY(decipherStoredPassword(QByteArray("not a cipher text")).isEmpty());
    }

    void saveFolderIsBoundedNotCut()
    {
        // The slash and kSaveDirSize - 2 letters make kSaveDirSize - 1 bytes, the longest path
        // accepted; one more byte is refused below.
        const QString fits = QLatin1Char('/') + QString(kSaveDirSize - 2, QLatin1Char('d'));
        QVERIFY(setSaveDir(fits));
        QCOMPARE(saveDir(), fits);
        QVERIFY(!setSaveDir(fits + QLatin1Char('x')));
        // A refused path also clears the folder set before, so callers must not expect the old one
        // to stay in force.
        QCOMPARE(saveDir(), QString());
        // Multi-byte characters count in bytes.
        QVERIFY(!setSaveDir(QString(kSaveDirSize / 2, QChar(0x00E9))));
        // A path with a null character inside is refused as a whole, not shortened to "/tmp/a".
        QVERIFY(!setSaveDir(QStringLiteral("/tmp/a") + QChar(0) + QStringLiteral("b")));
        {
            QSettings f(MySettings::filePath(), QSettings::IniFormat);
            f.setValue("Save Dir", fits + QStringLiteral("/more"));
        }
        MySettings s;
        s.read();
        QCOMPARE(saveDir(), QString());
        // The path from the file is over the bound, so it is dropped from the settings object as
        // well, not only from saveDir().
        QCOMPARE(s.value(QStringLiteral("Save Dir")).toString(), QString());
    }

    // Every reader of the list gives its default without a settings object,
    // and what the settings object holds once there is one.
    void readersGiveTheValueInForceOrTheDefault()
    {
        ISettings *const previous = settings;
        settings = nullptr;
// BREVONIX_SETTINGS expands this once for each entry of the settings list, so a setting added to
// the list is checked without a change here.
#define CHECK_DEFAULT(form, name, key, def, writer, announce) \
    QCOMPARE(QVariant(setting::name()), QVariant(settingdefault::name()));
        BREVONIX_SETTINGS(CHECK_DEFAULT)
#undef CHECK_DEFAULT
        {
            // Several values differ from their defaults, such as Quality 25 instead of 30, so a
            // reader that ignored the settings object would be noticed.
            QSettings f(MySettings::filePath(), QSettings::IniFormat);
            f.setValue("Quality", 25);
            f.setValue("Auto Accept Calls", 1);
            f.setValue("use IE ProxySettings", 0);
            f.setValue("show detailed status", true);
            f.setValue("Audio Record", "Mic");
            f.setValue("Video Size", "640X360");
            f.setValue("Save Dir", "/srv/recordings");
            f.setValue("use Tarvel", 2);
        }
        MySettings s;
        s.read();
        // Set through the setter because the file holds the password only in enciphered form.
        s.setProxyPasswd(QStringLiteral("pw"));
        settings = &s;
        QCOMPARE(setting::videoSize(), QSize(640, 360));
        QCOMPARE(setting::useIEProxy(), false);
#define CHECK_HELD(form, name, key, def, writer, announce) \
    QCOMPARE(QVariant(setting::name()), s.value(QLatin1String(key)));
        BREVONIX_SETTINGS(CHECK_HELD)
#undef CHECK_HELD
        settings = previous;
    }

    // Holders other than the settings object may give a size as its text.
    void sizeReaderTakesTheFilesFormFromOtherHolders()
    {
        struct TextHolder : ISettings {
            QString text;
            // Answers for the video size alone and returns the caller's fallback for other keys.
            QVariant value(const QString &key, const QVariant &fallback) const override
            {
                return key == QLatin1String("Video Size") ? QVariant(text) : fallback;
            }
        } holder;
        ISettings *const previous = settings;
        settings = &holder;
        const struct {
            const char *text;
            QSize expected;
        } cases[] = {{"1280x720", {1280, 720}}, {"320X240", {320, 240}}, {"0x240", settingdefault::videoSize()},
                     {"320", settingdefault::videoSize()}, {"", settingdefault::videoSize()}};
        for (const auto &c : cases) {
            holder.text = QString::fromLatin1(c.text);
            QCOMPARE(setting::videoSize(), c.expected);
        }
        // holder is a local object, so the global pointer goes back to its former value before the
        // function ends.
        settings = previous;
    }

    void timeZoneIsWholeHours()
    {
        MySettings s;
        // Only the constructor has run here, with no read(). The bound of 14 on both sides covers
        // real offsets from UTC whichever sign is used for east.
        QVERIFY(time_zone >= -14 && time_zone <= 14);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included
// because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(SettingsTest)
#include "settings_test.moc"
