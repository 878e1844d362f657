/*
 * Keeps the settings in memory, loads and stores them in an ini file, and runs the directory login
 * that depends on them. read and save expand one settings table, whose rows choose at compile time
 * how a value is parsed, written and announced; fileValue and the store methods need the m_file
 * that read creates. A login change goes from slot_loginChanged through the store methods and
 * flush to startLogin, or to a restart prompt when the front is already up. value may be called
 * from another thread and takes m_valuesMutex.
 */
#include "MySettings.h"

#include "DirectoryRequest.h"
#include "Helper.h"
#include "MD5.h"
#include "PayloadCipher.h"
#include "ProxySetup.h"
#include "ShellValues.h"
#include "ShellViews.h"
#include "engine/ChannelTable.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QAuthenticator>
#include <QLocale>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <type_traits>

namespace {

// Makes the missing folders of `path` 0700, whatever the umask.
void makePrivateFolder(const QString &path)
{
    // Each level is tried in turn: /a, /a/b, /a/b/c. mkdir fails for a folder that exists, so its
    // rights stay as they are.
    const QStringList parts = QDir::cleanPath(QDir(path).absolutePath()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QByteArray at;
    for (const QString &part : parts) {
        at += '/' + QFile::encodeName(part);
        if (::mkdir(at.constData(), 0700) == 0)
            ::chmod(at.constData(), 0700);
    }
}

const char kFileName[] = "Brevonix.ini";

// Whole hours from UTC, toward zero: how far the local wall clock is ahead.
int localHoursFromUtc()
{
    const QDateTime local = QDateTime::currentDateTime();
    // The same clock reading taken as UTC: at UTC+5:30, local 12:00 is 06:30 UTC, so the distance
    // is 19800 s and 19800 / 3600 gives 5. At UTC-3:30 the result is -3.
    const QDateTime sameAsUtc(local.date(), local.time(), Qt::UTC);
    return int(local.secsTo(sameAsUtc) / 3600);
}

// The value in memory as value() answers with it.
template <typename Form, typename T> QVariant held(Form, const T &field)
{
    return QVariant(field);
}

// The folder as accepted (a path too long for its buffer is not used).
QVariant held(settingform::Folder, const QString &)
{
    return QVariant(saveDir());
}

} // namespace

// Returns an empty array when the text is over kMaxStoredPasswordText or encrypt_data fails. The
// limit counts UTF-8 bytes, so an accented letter takes more than one. The added zero marks where
// decipherStoredPassword cuts the text.
QByteArray encipherStoredPassword(const QString &text)
{
    QByteArray plain = text.toUtf8();
    if (plain.size() > kMaxStoredPasswordText)
        return QByteArray();
    plain.append('\0');
    QByteArray out(kStoredPasswordBytes, '\0');
    int outLen = 0;
    if (encrypt_data(reinterpret_cast<const unsigned char *>(plain.constData()), plain.size(),
                     reinterpret_cast<unsigned char *>(out.data()), &outLen, out.size()) != 0)
        return QByteArray();
    out.truncate(outLen);
    return out;
}

// An empty result stands alike for nothing stored, too many bytes, a failed decrypt_data or an
// empty password; the caller cannot tell which.
QString decipherStoredPassword(const QByteArray &stored)
{
    if (stored.isEmpty() || stored.size() > kStoredPasswordBytes)
        return QString();
    QByteArray out(kStoredPasswordBytes, '\0');
    int outLen = 0;
    if (decrypt_data(reinterpret_cast<const unsigned char *>(stored.constData()), stored.size(),
                     reinterpret_cast<unsigned char *>(out.data()), &outLen, out.size()) != 0)
        return QString();
    out.truncate(outLen);
    const int zero = out.indexOf('\0');
    if (zero >= 0)
        out.truncate(zero);
    return QString::fromUtf8(out);
}

MySettings::MySettings(QObject *parent) : QObject(parent)
{
    time_zone = localHoursFromUtc();
}

MySettings::~MySettings()
{
    delete m_file;
}

QString MySettings::filePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::DataLocation) + QLatin1Char('/') +
           QLatin1String(kFileName);
}

QString MySettings::previousVersionFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DataLocation) + QStringLiteral(" 3");
}

template <typename T> T MySettings::fileValue(const char *key, const T &fallback) const
{
    // The fallback serves only a missing key. A value that is there but cannot be converted gives
    // the type's own default, so "abc" read as int is 0.
    const QVariant v = m_file->value(QLatin1String(key));
    return v.isValid() ? v.value<T>() : fallback;
}

template <typename Form, typename T>
void MySettings::readSetting(Form, const char *key, T &field, const T &fallback)
{
    if constexpr (std::is_same_v<Form, settingform::Size>) {
        // A malformed size keeps the previous one.
        QSize size = field;
        // A missing size falls back to the field's current value, not to the fallback passed in.
        if (setting::parseSize(fileValue<QString>(key, setting::sizeText(field)), &size))
            update(field, size);
    } else if constexpr (std::is_same_v<Form, settingform::Uuid>) {
        // A missing or unreadable id is replaced by a new random one, so a null id is not passed
        // on.
        QUuid uuid = m_file->value(QLatin1String(key)).toUuid();
        if (uuid.isNull())
            uuid = QUuid::createUuid();
        update(field, uuid);
    } else if constexpr (std::is_same_v<Form, settingform::Secret>) {
        // Enciphered with the installation's key, which must be in place first.
        installPayloadKey();
        update(field, decipherStoredPassword(m_file->value(QLatin1String(key)).toByteArray()));
    } else if constexpr (std::is_same_v<Form, settingform::Folder>) {
        update(field, fileValue<QString>(key, fallback));
        // The field keeps the text that was read even when setSaveDir refuses it, which is why
        // held answers with saveDir() for this form.
        if (!setSaveDir(field))
            qWarning().noquote() << QStringLiteral("WARNING: \"%1\" is longer than").arg(QLatin1String(key))
                                 << (kSaveDirSize - 1) << "bytes or holds a zero character; the documents folder is used";
    } else {
        update(field, fileValue<T>(key, fallback));
    }
}

template <typename Writer, typename Form, typename T>
void MySettings::saveSetting(Writer, Form, const char *key, const T &v)
{
    const QString name = QLatin1String(key);
    if constexpr (std::is_same_v<Writer, settingwriter::OwnName>) {
        // The name comes from cname_of_num(0), not from the value passed in, and only while a
        // front exists whose views are not light; otherwise the file keeps its earlier entry.
        IShellViews *views = shellViews();
        if (frontExists() && views && !views->isLight())
            m_file->setValue(name, QString::fromUtf8(cname_of_num(0)));
    } else if constexpr (!std::is_same_v<Writer, settingwriter::Saved>) {
        return; // written elsewhere, or never
    } else if constexpr (std::is_same_v<Form, settingform::Flag>) {
        m_file->setValue(name, v ? 1 : 0);
    } else if constexpr (std::is_same_v<Form, settingform::Size>) {
        m_file->setValue(name, setting::sizeText(v));
    } else if constexpr (std::is_same_v<Form, settingform::Secret>) {
        // Never in the clear: without a key the stored value stays as it was.
        const QByteArray enciphered = encipherStoredPassword(v);
        // An empty result is told apart by v: for an empty password the key is removed, while a
        // failure with a real password leaves the old entry standing.
        if (!enciphered.isEmpty())
            m_file->setValue(name, enciphered);
        else if (v.isEmpty())
            m_file->remove(name);
        else
            qWarning().noquote() << QStringLiteral("WARNING: \"%1\" cannot be enciphered and is not stored").arg(name);
    } else {
        m_file->setValue(name, v);
    }
}

template <typename Signal, typename T> void MySettings::announce(Signal signal, const T &v)
{
    // Rows marked Silent pass nullptr, for which no call is compiled. The others are announced
    // after reading even if the value is unchanged, unlike in the setters.
    if constexpr (!std::is_null_pointer_v<Signal>)
        emit(this->*signal)(v);
}

void MySettings::installPayloadKey()
{
    if (payloadKeyInstalled())
        return;
    QString error;
    if (!loadPayloadKeyFile(m_payloadKeyFile, &error)) {
        qWarning().noquote() << "WARNING: payload key:" << error;
        m_payloadKeyError = error;
    } else {
        m_payloadKeyError.clear();
    }
}

// Copies the keys of the older file over those of the same name in the new one; the older file is
// only read. Without an older file nothing happens.
void MySettings::takeOverPreviousVersion()
{
    const QString oldPath = previousVersionFolder() + QLatin1Char('/') + QLatin1String(kFileName);
    if (!QFileInfo::exists(oldPath))
        return;
    QSettings old(oldPath, QSettings::IniFormat);
    const QStringList keys = old.allKeys();
    for (const QString &key : keys) {
        if (key != QLatin1String("use OpenGL"))
            m_file->setValue(key, old.value(key));
    }
}

void MySettings::read()
{
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &MySettings::save, Qt::UniqueConnection);
    if (!m_file) {
        makePrivateFolder(QFileInfo(filePath()).absolutePath());
        m_file = new QSettings(filePath(), QSettings::IniFormat);
    }
    // A file without Email counts as new, so the take-over is tried on each read until that key is
    // there. It must come before the table is read, or the copied values would not reach the
    // fields.
    if (!m_file->contains(QStringLiteral("Email")))
        takeOverPreviousVersion();

#define BRX_SIGNAL_Notify(signal) &MySettings::signal
#define BRX_SIGNAL_Silent nullptr
#define BRX_READ(form, name, key, def, writer, announced)                      \
    readSetting(settingform::form{}, key, m_##name, settingdefault::name()); \
    announce(BRX_SIGNAL_##announced, m_##name);
    // Rows are read and announced one by one, so a slot called directly by an early row still sees
    // the old values of later rows.
    BREVONIX_SETTINGS(BRX_READ)
#undef BRX_READ
#undef BRX_SIGNAL_Silent
#undef BRX_SIGNAL_Notify
}

void MySettings::flush()
{
    if (!m_file)
        return;
    // The file holds the login digest and the enciphered passwords: made
    // 0600 (in a folder made 0700) before anything is written, so it is
    // never readable by others, whatever the umask.
    const QByteArray path = QFile::encodeName(m_file->fileName());
    // O_EXCL makes only a missing file; failing because the file exists is the normal case later
    // on. The descriptor is closed unused, since QSettings opens the path itself.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    // Syncing may put a new file in place of the old one, so the rights are set again afterwards.
    m_file->sync();
    // The file holds the login digest and the enciphered passwords.
    QFile::setPermissions(m_file->fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void MySettings::save()
{
    if (!m_file)
        return;
#define BRX_SAVE(form, name, key, def, writer, announced) \
    saveSetting(settingwriter::writer{}, settingform::form{}, key, m_##name);
    BREVONIX_SETTINGS(BRX_SAVE)
#undef BRX_SAVE
    flush();
}

// Answers from memory by exact key. defaultValue serves only a key that is not in the table, not
// one that is merely missing from the file.
QVariant MySettings::value(const QString &key, const QVariant &defaultValue) const
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    struct Entry {
        const char *key;
        QVariant (*get)(const MySettings &);
    };
    static const Entry entries[] = {
#define BRX_VALUE(form, name, key, def, writer, announced) \
    {key, [](const MySettings &s) { return held(settingform::form{}, s.m_##name); }},
        BREVONIX_SETTINGS(BRX_VALUE)
#undef BRX_VALUE
        // Values without a key, for readers that know only ISettings (GUI thread).
        {"user_mail", [](const MySettings &s) { return QVariant(s.m_userMail); }},
        {"callurl", [](const MySettings &) { return QVariant(callurl); }},
    };
    for (const Entry &e : entries) {
        if (key != QLatin1String(e.key))
            continue;
        const QVariant v = e.get(*this);
        // Texts go out as copies of their own: the caller may be another
        // thread, and a shared text's count would tie it to the next setter.
        if (v.type() == QVariant::String) {
            const QString text = v.toString();
            return QVariant(QString(text.constData(), text.size()));
        }
        return v;
    }
    return defaultValue;
}

// A setter emits only when update reports a change, so setting the same value again is silent.
// Nothing here writes to m_file: that is left to save and the store methods.
#define BRX_SETTER(Name, Type, field, signal)                                                      \
    void MySettings::Name(Type v)                                                                  \
    {                                                                                              \
        if (update(field, v))                                                                      \
            emit signal(field);                                                                    \
    }

BRX_SETTER(setUserLogin, const QString &, m_userLogin, userLoginChanged)
BRX_SETTER(setUserMail, const QString &, m_userMail, mailChanged)
BRX_SETTER(setPassword, const QString &, m_password, passwdChanged)
BRX_SETTER(setDatabase, const QString &, m_databaseURL, databaseChanged)
BRX_SETTER(setAutoAccept, bool, m_autoAccept, autoAcceptChanged)
BRX_SETTER(setVidSize, const QSize &, m_videoSize, vidSizeChanged)
BRX_SETTER(setVidInDev, const QString &, m_videoInDev, vidInDevChanged)
BRX_SETTER(setCustomVidSize, const QSize &, m_customVidSize, customVidSizeChanged)
BRX_SETTER(setBitRate, int, m_bitRate, bitRateChanged)
BRX_SETTER(setAudioInDev, const QString &, m_audioInDev, audioInDevChanged)
BRX_SETTER(setAudioOutDev, const QString &, m_audioOutDev, audioOutDevChanged)
BRX_SETTER(setShowStatus, bool, m_showStatus, showStatusChanged)
BRX_SETTER(setAppSharePos, const QString &, m_appSharePos, appSharePosChanged)
BRX_SETTER(setRandomUuid, const QUuid &, m_randomUuid, randomUuidChanged)
BRX_SETTER(setNameMail, const QString &, m_nameMail, nameMailChanged)
BRX_SETTER(setProxyAddr, const QString &, m_proxyAddr, proxyAddrChanged)
BRX_SETTER(setProxyPort, int, m_proxyPort, proxyPortChanged)
BRX_SETTER(setProxyUser, const QString &, m_proxyUser, proxyUserChanged)
BRX_SETTER(setProxyPasswd, const QString &, m_proxyPasswd, proxyPasswdChanged)
BRX_SETTER(setUseIEProxy, bool, m_useIEProxy, useIEProxyChanged)

#undef BRX_SETTER

void MySettings::disableDialog(MySettings::Dialogs dialog)
{
    // The values combine as bits: mask 5 with dialog 2 becomes 7, and repeating it changes
    // nothing. isDialogDisabled then finds 7 & 2 = 2, not zero.
    update(m_disabledDialogs, m_disabledDialogs | int(dialog));
}

void MySettings::resetAllDialogs()
{
    update(m_disabledDialogs, 0);
}

bool MySettings::isDialogDisabled(MySettings::Dialogs dialog)
{
    return (m_disabledDialogs & int(dialog)) != 0;
}

// ---- directory login and registration ------------------------------------

namespace {

bool isEmailAddress(const QString &login)
{
    return whatis_addr(login.toUtf8().constData()) == ADDR_EMAIL;
}

QString withoutBlanks(QString text)
{
    // Removes spaces inside the text too, but no tabs or line breaks: " a b " becomes "ab".
    return text.remove(QLatin1Char(' '));
}

QString md5Hex(const QString &text)
{
    // The temporary UTF-8 array lives until this statement ends, long enough for MD5String. A null
    // digest, when memory is short, ends as an empty text, and free accepts null.
    char *digest = MD5String(text.toUtf8().constData());
    const QString hex = digest ? QString::fromLatin1(digest) : QString();
    std::free(digest);
    return hex;
}

} // namespace

void MySettings::sendLogin(const QString &password)
{
    sendDirectoryRequest(QStringLiteral("data_login.php"),
                         {{QStringLiteral("login_mail"), m_userLogin},
                          {QStringLiteral("login_pass"), password},
                          {QStringLiteral("time_zone"), QString::number(time_zone)}});
}

// Light views get no login. A missing login or password opens the login prompt with registering
// offered; an email address logs in with m_password as it stands in memory, and another kind of
// login with the text deciphered from "Password AD".
void MySettings::startLogin()
{
    IShellViews *views = shellViews();
    if (views && views->isLight())
        return;
    if (m_userLogin.isEmpty() || m_password.isEmpty()) {
        MyPlaySound(QStringLiteral("hand.wav"));
        if (views)
            views->showView(QStringLiteral("PopUpLogin.qml"), {{QStringLiteral("showRegister"), true}});
        return;
    }
    if (views)
        views->showStatus(tr("logging in to database..."));
    if (isEmailAddress(m_userLogin)) {
        sendLogin(m_password);
        return;
    }
    const QByteArray stored = m_file ? m_file->value(QStringLiteral("Password AD")).toByteArray() : QByteArray();
    if (!stored.isEmpty()) {
        sendLogin(decipherStoredPassword(stored));
        return;
    }
    {
        // Locked because value may read the field from another thread. The block ends before
        // showView, which could lead back to value and the same mutex. The empty password sends
        // the next startLogin to the first prompt.
        std::lock_guard<std::mutex> lock(m_valuesMutex);
        m_password.clear();
    }
    MyPlaySound(QStringLiteral("hand.wav"));
    if (views)
        views->showView(QStringLiteral("PopUpLogin.qml"), {{QStringLiteral("showRegister"), false}});
}

// Returns true when the file entry was changed. The cleaned login goes into memory either way, and
// storePassword then judges m_userLogin, so this step runs first.
bool MySettings::storeLogin()
{
    const QString login = withoutBlanks(m_userLogin);
    setUserLogin(login);
    if (login == fileValue<QString>("Email", QString()))
        return false;
    m_file->setValue(QStringLiteral("Email"), login);
    return true;
}

// This test must stay first: a digest already in memory would otherwise be digested again and no
// longer match the password.
bool MySettings::storePassword(bool withPlainCopy)
{
    // The password in memory is the stored digest until the user typed a new one.
    if (m_password == fileValue<QString>("Password", QString()))
        return false;
    // Must precede setPassword below, which replaces the typed text by its digest. The copy keeps
    // blanks while the digest is made without them, so "a b" and "ab" give the same digest.
    if (withPlainCopy && !isEmailAddress(m_userLogin)) {
        const QByteArray enciphered = encipherStoredPassword(m_password);
        if (!enciphered.isEmpty())
            m_file->setValue(QStringLiteral("Password AD"), enciphered);
        else
            qWarning().noquote() << "WARNING: the password is too long or cannot be enciphered and is not stored";
    }
    const QString digest = md5Hex(withoutBlanks(m_password));
    m_file->setValue(QStringLiteral("Password"), digest);
    setPassword(digest);
    return true;
}

bool MySettings::storeDatabaseUrl()
{
    const QString base = withoutBlanks(m_databaseURL);
    setDatabase(base);
    // With no entry in the file the comparison is with the default, so an untouched address is not
    // written.
    if (base == fileValue<QString>("Database Url", defaultDatabaseUrl()))
        return false;
    m_file->setValue(QStringLiteral("Database Url"), base);
    return true;
}

void MySettings::slot_loginChanged()
{
    if (!m_file)
        read();
    bool stored = storeLogin();
    // With |= each store step runs whatever came before; a short-circuit || would skip this one
    // once the login had changed.
    stored |= storePassword(true);
    if (m_language != fileValue<QString>("Language", defaultLanguage())) {
        m_file->setValue(QStringLiteral("Language"), m_language);
        stored = true;
    }
    stored |= storeDatabaseUrl();
    flush();
    if (!frontExists()) {
        startLogin();
        return;
    }
    // With a front up, new values call for a restart, so an unchanged form ends here without one.
    if (!stored)
        return;
    if (g_frontState)
        g_frontState->setIsClosing(true);
    MyPlaySound(QStringLiteral("hand.wav"));
    if (IShellViews *views = shellViews())
        views->showView(QStringLiteral("PopUp.qml"),
                        {{QStringLiteral("body"), tr("Brevonix will restart now,\nfor your changes to come into effect.")},
                         {QStringLiteral("restartOnQuit"), true},
                         {QStringLiteral("doQuit"), true}});
}

// A login that is no email address stops before the store steps and reopens the form with the
// typed name. With a front up, login and password are stored but no request is sent.
void MySettings::slot_loginCreated(QString name)
{
    if (!m_file)
        read();
    if (!isEmailAddress(m_userLogin)) {
        MyPlaySound(QStringLiteral("hand.wav"));
        if (IShellViews *views = shellViews()) {
            views->showView(QStringLiteral("PopUpCreateAccount.qml"), {{QStringLiteral("name"), name}});
            views->showPopUp(tr("Not a valid Email. Please change it."), QString(), tr("Create failed"), {});
        }
        return;
    }
    // Both run before the request, which therefore carries the login without blanks and the
    // password as a digest. Passing false keeps no enciphered plain copy for a new account.
    storeLogin();
    storePassword(false);
    // The account is made at this directory, and later starts log in there.
    if (!frontExists())
        storeDatabaseUrl();
    flush();
    if (frontExists())
        return;
    if (IShellViews *views = shellViews())
        views->showStatus(tr("logging in to database..."));
    sendDirectoryRequest(QStringLiteral("data_create.php"),
                         {{QStringLiteral("login_name"), name},
                          {QStringLiteral("login_mail"), m_userLogin},
                          {QStringLiteral("login_pass"), m_password},
                          {QStringLiteral("time_zone"), QString::number(time_zone)}});
}

// ---- proxy credentials ----------------------------------------------------

void MySettings::proxyAuthentication(QNetworkProxy, QAuthenticator *authenticator)
{
    QString user = m_proxyUser;
    QString passwd = m_proxyPasswd;
    // The prompt works on copies, so a refusal leaves the settings as they were. The authenticator
    // stays unfilled, and Qt then treats the authentication as failed.
    if (!askProxyCredentials(authenticator->realm(), &user, &passwd))
        return;
    setProxyUser(user);
    setProxyPasswd(passwd);
    ::proxy.setUser(user);
    ::proxy.setPassword(passwd);
    // The global proxy object got the same answer above, but the request now waiting takes its
    // credentials from the authenticator.
    authenticator->setUser(user);
    authenticator->setPassword(passwd);
}
