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

namespace {

// Makes the missing folders of `path` 0700, whatever the umask.
void makePrivateFolder(const QString &path)
{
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
    const QDateTime sameAsUtc(local.date(), local.time(), Qt::UTC);
    return int(local.secsTo(sameAsUtc) / 3600);
}

QString sizeText(const QSize &s)
{
    return QStringLiteral("%1x%2").arg(s.width()).arg(s.height());
}

} // namespace

QString defaultDatabaseUrl()
{
    return QStringLiteral("https://directory.brevonix.example/");
}

QString defaultLanguage()
{
    return QLocale::system().name();
}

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
    m_language = defaultLanguage();
    m_databaseURL = defaultDatabaseUrl();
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

bool MySettings::parseSize(const QString &text, QSize *size)
{
    const QStringList parts = text.split(QLatin1Char('x'), Qt::KeepEmptyParts, Qt::CaseInsensitive);
    if (parts.size() != 2)
        return false;
    bool okW = false, okH = false;
    const int w = parts[0].toInt(&okW);
    const int h = parts[1].toInt(&okH);
    if (!okW || !okH || w <= 0 || h <= 0)
        return false;
    *size = QSize(w, h);
    return true;
}

template <typename T> T MySettings::fileValue(const char *key, const T &fallback) const
{
    const QVariant v = m_file->value(QLatin1String(key));
    return v.isValid() ? v.value<T>() : fallback;
}

void MySettings::readSize(const char *key, QSize &field)
{
    QSize size = field;
    if (parseSize(fileValue<QString>(key, sizeText(field)), &size))
        update(field, size);
}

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
    if (!m_file->contains(QStringLiteral("Email")))
        takeOverPreviousVersion();

    update(m_quality, fileValue<int>("Quality", SettingKeys::kQuality));
    update(m_ipPort, fileValue<int>("IP Port", SettingDefaults::kIpPort));
    update(m_useP2P, fileValue<int>("use P2P", SettingDefaults::kUseP2P));
    update(m_useTarvel, fileValue<int>("use Tarvel", SettingKeys::kUseTarvel));
    update(m_useVAS, fileValue<int>("use VAS", 0));
    update(m_hideBitRate, fileValue<int>("hide Bit Rate", 0));
    update(m_autoAccept, fileValue<bool>("Auto Accept Calls", false));
    emit autoAcceptChanged(m_autoAccept);
    update(m_useSIP, fileValue<int>("use SIP", 0));
    update(m_bitRate, fileValue<int>("Bit Rate", SettingDefaults::kBitRate));
    emit bitRateChanged(m_bitRate);
    update(m_language, fileValue<QString>("Language", defaultLanguage()));
    update(m_showStatus, fileValue<bool>("show detailed status", false));
    update(m_appSharePos, fileValue<QString>("AppSharing Position", QString()));
    update(m_audioInDev, fileValue<QString>("Audio Record", QString()));
    update(m_audioOutDev, fileValue<QString>("Audio Play", QString()));
    update(m_videoInDev, fileValue<QString>("Video Capture", QString()));
    readSize("Video Size", m_videoSize);
    emit vidSizeChanged(m_videoSize);
    readSize("Custom Video Size", m_customVidSize);
    emit customVidSizeChanged(m_customVidSize);
    update(m_userLogin, fileValue<QString>("Email", QString()));
    emit userLoginChanged(m_userLogin);
    update(m_password, fileValue<QString>("Password", QString()));
    emit passwdChanged(m_password);
    update(m_databaseURL, fileValue<QString>("Database Url", defaultDatabaseUrl()));
    emit databaseChanged(m_databaseURL);
    update(m_nameMail, fileValue<QString>("ID", QString()));
    emit nameMailChanged(m_nameMail);
    update(m_proxyAddr, fileValue<QString>("Proxy Address", QString()));
    update(m_proxyPort, fileValue<int>("Proxy Port", SettingDefaults::kProxyPort));
    update(m_useIEProxy, fileValue<bool>("use IE ProxySettings", SettingDefaults::kUseIEProxySettings));
    update(m_proxyUser, fileValue<QString>("Proxy Username", QString()));

    // The stored passwords are enciphered with the installation's key, which
    // must be in place before they are read.
    update(m_payloadKeyFile, fileValue<QString>("Payload Key File", QString()));
    if (!payloadKeyInstalled()) {
        QString error;
        if (!loadPayloadKeyFile(m_payloadKeyFile, &error)) {
            qWarning().noquote() << "WARNING: payload key:" << error;
            m_payloadKeyError = error;
        } else {
            m_payloadKeyError.clear();
        }
    }
    update(m_proxyPasswd, decipherStoredPassword(m_file->value(QStringLiteral("Proxy Password")).toByteArray()));

    update(m_disabledDialogs, fileValue<int>("Disabled Dialogs", SettingKeys::kDisabledDialogs));
    QUuid uuid = m_file->value(QStringLiteral("Random UUID")).toUuid();
    if (uuid.isNull())
        uuid = QUuid::createUuid();
    update(m_randomUuid, uuid);
    emit randomUuidChanged(m_randomUuid);
    if (!setSaveDir(fileValue<QString>("Save Dir", QString())))
        qWarning().noquote() << "WARNING: \"Save Dir\" is longer than" << (kSaveDirSize - 1)
                             << "bytes or holds a zero character; the documents folder is used";
    update(m_tlsCaFile, fileValue<QString>("TLS CA File", QString()));
    update(m_tlsCertFile, fileValue<QString>("TLS Certificate File", QString()));
    update(m_tlsKeyFile, fileValue<QString>("TLS Key File", QString()));
}

void MySettings::flush()
{
    if (!m_file)
        return;
    // The file holds the login digest and the enciphered passwords: made
    // 0600 (in a folder made 0700) before anything is written, so it is
    // never readable by others, whatever the umask.
    const QByteArray path = QFile::encodeName(m_file->fileName());
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    m_file->sync();
    // The file holds the login digest and the enciphered passwords.
    QFile::setPermissions(m_file->fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void MySettings::save()
{
    if (!m_file)
        return;
    IShellViews *views = shellViews();
    if (frontExists() && views && !views->isLight())
        m_file->setValue(QStringLiteral("ID"), QString::fromUtf8(cname_of_num(0)));
    m_file->setValue(QStringLiteral("IP Port"), m_ipPort);
    m_file->setValue(QStringLiteral("use P2P"), m_useP2P);
    m_file->setValue(QStringLiteral("use VAS"), m_useVAS);
    m_file->setValue(QStringLiteral("hide Bit Rate"), m_hideBitRate);
    m_file->setValue(QStringLiteral("Auto Accept Calls"), m_autoAccept ? 1 : 0);
    m_file->setValue(QStringLiteral("use SIP"), m_useSIP);
    m_file->setValue(QStringLiteral("Bit Rate"), m_bitRate);
    m_file->setValue(QStringLiteral("Quality"), m_quality);
    m_file->setValue(QStringLiteral("Video Capture"), m_videoInDev);
    m_file->setValue(QStringLiteral("Video Size"), sizeText(m_videoSize));
    m_file->setValue(QStringLiteral("Custom Video Size"), sizeText(m_customVidSize));
    m_file->setValue(QStringLiteral("Audio Record"), m_audioInDev);
    m_file->setValue(QStringLiteral("Audio Play"), m_audioOutDev);
    m_file->setValue(QStringLiteral("show detailed status"), m_showStatus);
    m_file->setValue(QStringLiteral("AppSharing Position"), m_appSharePos);
    // Never in the clear: without a key the stored value stays as it was.
    const QByteArray proxyPasswd = encipherStoredPassword(m_proxyPasswd);
    if (!proxyPasswd.isEmpty())
        m_file->setValue(QStringLiteral("Proxy Password"), proxyPasswd);
    else if (m_proxyPasswd.isEmpty())
        m_file->remove(QStringLiteral("Proxy Password"));
    else
        qWarning().noquote() << "WARNING: the proxy password cannot be enciphered and is not stored";
    m_file->setValue(QStringLiteral("Proxy Username"), m_proxyUser);
    m_file->setValue(QStringLiteral("Proxy Address"), m_proxyAddr);
    m_file->setValue(QStringLiteral("Proxy Port"), m_proxyPort);
    m_file->setValue(QStringLiteral("use IE ProxySettings"), m_useIEProxy ? 1 : 0);
    m_file->setValue(QStringLiteral("Disabled Dialogs"), m_disabledDialogs);
    m_file->setValue(QStringLiteral("Random UUID"), m_randomUuid);
    flush();
}

QVariant MySettings::value(const QString &key, const QVariant &defaultValue) const
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    struct Entry {
        const char *key;
        QVariant (*get)(const MySettings &);
    };
    static const Entry entries[] = {
        {"Quality", [](const MySettings &s) { return QVariant(s.m_quality); }},
        {"IP Port", [](const MySettings &s) { return QVariant(s.m_ipPort); }},
        {"use P2P", [](const MySettings &s) { return QVariant(s.m_useP2P); }},
        {"use Tarvel", [](const MySettings &s) { return QVariant(s.m_useTarvel); }},
        {"use VAS", [](const MySettings &s) { return QVariant(s.m_useVAS); }},
        {"hide Bit Rate", [](const MySettings &s) { return QVariant(s.m_hideBitRate); }},
        {"Auto Accept Calls", [](const MySettings &s) { return QVariant(s.m_autoAccept); }},
        {"use SIP", [](const MySettings &s) { return QVariant(s.m_useSIP); }},
        {"Bit Rate", [](const MySettings &s) { return QVariant(s.m_bitRate); }},
        {"Language", [](const MySettings &s) { return QVariant(s.m_language); }},
        {"show detailed status", [](const MySettings &s) { return QVariant(s.m_showStatus); }},
        {"AppSharing Position", [](const MySettings &s) { return QVariant(s.m_appSharePos); }},
        {"Audio Record", [](const MySettings &s) { return QVariant(s.m_audioInDev); }},
        {"Audio Play", [](const MySettings &s) { return QVariant(s.m_audioOutDev); }},
        {"Video Capture", [](const MySettings &s) { return QVariant(s.m_videoInDev); }},
        {"Video Size", [](const MySettings &s) { return QVariant(s.m_videoSize); }},
        {"Custom Video Size", [](const MySettings &s) { return QVariant(s.m_customVidSize); }},
        {"Email", [](const MySettings &s) { return QVariant(s.m_userLogin); }},
        {"Password", [](const MySettings &s) { return QVariant(s.m_password); }},
        {"Database Url", [](const MySettings &s) { return QVariant(s.m_databaseURL); }},
        {"ID", [](const MySettings &s) { return QVariant(s.m_nameMail); }},
        {"Proxy Address", [](const MySettings &s) { return QVariant(s.m_proxyAddr); }},
        {"Proxy Port", [](const MySettings &s) { return QVariant(s.m_proxyPort); }},
        {"use IE ProxySettings", [](const MySettings &s) { return QVariant(s.m_useIEProxy); }},
        {"Proxy Username", [](const MySettings &s) { return QVariant(s.m_proxyUser); }},
        {"Proxy Password", [](const MySettings &s) { return QVariant(s.m_proxyPasswd); }},
        {"Disabled Dialogs", [](const MySettings &s) { return QVariant(s.m_disabledDialogs); }},
        {"Random UUID", [](const MySettings &s) { return QVariant(s.m_randomUuid); }},
        // The folder as accepted (a path too long for its buffer is not used).
        {"Save Dir", [](const MySettings &) { return QVariant(saveDir()); }},
        {"Payload Key File", [](const MySettings &s) { return QVariant(s.m_payloadKeyFile); }},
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
    return text.remove(QLatin1Char(' '));
}

QString md5Hex(const QString &text)
{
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
        std::lock_guard<std::mutex> lock(m_valuesMutex);
        m_password.clear();
    }
    MyPlaySound(QStringLiteral("hand.wav"));
    if (views)
        views->showView(QStringLiteral("PopUpLogin.qml"), {{QStringLiteral("showRegister"), false}});
}

bool MySettings::storeLogin()
{
    const QString login = withoutBlanks(m_userLogin);
    setUserLogin(login);
    if (login == fileValue<QString>("Email", QString()))
        return false;
    m_file->setValue(QStringLiteral("Email"), login);
    return true;
}

bool MySettings::storePassword(bool withPlainCopy)
{
    // The password in memory is the stored digest until the user typed a new one.
    if (m_password == fileValue<QString>("Password", QString()))
        return false;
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

void MySettings::slot_loginChanged()
{
    if (!m_file)
        read();
    bool stored = storeLogin();
    stored |= storePassword(true);
    if (m_language != fileValue<QString>("Language", defaultLanguage())) {
        m_file->setValue(QStringLiteral("Language"), m_language);
        stored = true;
    }
    const QString base = withoutBlanks(m_databaseURL);
    setDatabase(base);
    if (base != fileValue<QString>("Database Url", defaultDatabaseUrl())) {
        m_file->setValue(QStringLiteral("Database Url"), base);
        stored = true;
    }
    flush();
    if (!frontExists()) {
        startLogin();
        return;
    }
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
    storeLogin();
    storePassword(false);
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
    if (!askProxyCredentials(authenticator->realm(), &user, &passwd))
        return;
    setProxyUser(user);
    setProxyPasswd(passwd);
    ::proxy.setUser(user);
    ::proxy.setPassword(passwd);
    authenticator->setUser(user);
    authenticator->setPassword(passwd);
}
