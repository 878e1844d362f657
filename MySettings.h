#pragma once
// The user settings of the program: held in memory, read from the INI file
// "Brevonix.ini" in the per-application data folder at start, written back
// when the application quits, offered to the QML as properties.

#include "engine/services/SettingsList.h"
#include "engine/services/ShellServices.h"

#include <QAuthenticator>
#include <QNetworkProxy>
#include <QObject>
#include <QSize>
#include <QString>
#include <QUuid>

#include <mutex>

class QSettings;

class MySettings : public QObject, public ISettings
{
    Q_OBJECT
    Q_PROPERTY(QString user_login READ userLogin WRITE setUserLogin NOTIFY userLoginChanged)
    Q_PROPERTY(QString user_mail READ userMail WRITE setUserMail NOTIFY mailChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwdChanged)
    Q_PROPERTY(QString databaseURL READ databaseURL WRITE setDatabase NOTIFY databaseChanged)
    Q_PROPERTY(bool autoaccept READ autoAccept WRITE setAutoAccept NOTIFY autoAcceptChanged)
    Q_PROPERTY(QSize videoSize READ videoSize WRITE setVidSize NOTIFY vidSizeChanged)
    Q_PROPERTY(QString videoInDev READ videoInDev WRITE setVidInDev NOTIFY vidInDevChanged)
    Q_PROPERTY(QSize customVidSize READ customVidSize WRITE setCustomVidSize NOTIFY customVidSizeChanged)
    Q_PROPERTY(int bitRate READ bitRate WRITE setBitRate NOTIFY bitRateChanged)
    Q_PROPERTY(QString audioInDev READ audioInDev WRITE setAudioInDev NOTIFY audioInDevChanged)
    Q_PROPERTY(QString audioOutDev READ audioOutDev WRITE setAudioOutDev NOTIFY audioOutDevChanged)
    Q_PROPERTY(bool showStatus READ showStatus WRITE setShowStatus NOTIFY showStatusChanged)
    Q_PROPERTY(QString appSharePos READ appSharePos WRITE setAppSharePos NOTIFY appSharePosChanged)
    Q_PROPERTY(QUuid randomUuid READ randomUuid NOTIFY randomUuidChanged)

public:
    enum Dialogs { NoDlg = 0, GraphicsCompatDlg = 1, OldIntelCodecDlg = 2 };
    Q_ENUM(Dialogs)

    explicit MySettings(QObject *parent = nullptr);
    ~MySettings() override;

    // Opens the file (once), takes over the previous version's file when this
    // one has no login, reads every key and connects the quit to save().
    void read();
    // Path of the settings file ("Brevonix.ini" in the data folder).
    static QString filePath();
    // The folder of the previous major version's file.
    static QString previousVersionFolder();

    // ISettings: the value in memory of a key of the file, from any thread.
    QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const override;

    QString userLogin() const { return m_userLogin; }
    QString userMail() const { return m_userMail; }
    QString password() const { return m_password; }
    QString databaseURL() const { return m_databaseURL; }
    bool autoAccept() const { return m_autoAccept; }
    QSize videoSize() const { return m_videoSize; }
    QString videoInDev() const { return m_videoInDev; }
    QSize customVidSize() const { return m_customVidSize; }
    int bitRate() const { return m_bitRate; }
    QString audioInDev() const { return m_audioInDev; }
    QString audioOutDev() const { return m_audioOutDev; }
    bool showStatus() const { return m_showStatus; }
    QString appSharePos() const { return m_appSharePos; }
    QUuid randomUuid() const { return m_randomUuid; }

    QString nameMail() const { return m_nameMail; }
    QString proxyAddr() const { return m_proxyAddr; }
    int proxyPort() const { return m_proxyPort; }
    QString proxyUser() const { return m_proxyUser; }
    QString proxyPasswd() const { return m_proxyPasswd; }
    bool useIEProxy() const { return m_useIEProxy; }
    QString language() const { return m_language; }
    int quality() const { return m_quality; }
    int ipPort() const { return m_ipPort; }
    int useP2P() const { return m_useP2P; }
    int useTarvel() const { return m_useTarvel; }
    int disabledDialogs() const { return m_disabledDialogs; }
    // Deployment settings, read only: the payload key file and the TLS
    // material (certificate authorities, client certificate, client key).
    QString payloadKeyFile() const { return m_payloadKeyFile; }
    // Why no payload key is installed after read() ("" when one is).
    QString payloadKeyError() const { return m_payloadKeyError; }
    QString tlsCaFile() const { return m_tlsCaFile; }
    QString tlsCertFile() const { return m_tlsCertFile; }
    QString tlsKeyFile() const { return m_tlsKeyFile; }

    void setUserLogin(const QString &v);
    void setUserMail(const QString &v);
    void setPassword(const QString &v);
    void setDatabase(const QString &v);
    void setAutoAccept(bool v);
    void setVidSize(const QSize &v);
    void setVidInDev(const QString &v);
    void setCustomVidSize(const QSize &v);
    void setBitRate(int v);
    void setAudioInDev(const QString &v);
    void setAudioOutDev(const QString &v);
    void setShowStatus(bool v);
    void setAppSharePos(const QString &v);
    Q_INVOKABLE void setRandomUuid(const QUuid &v);
    Q_INVOKABLE void setNameMail(const QString &v);
    Q_INVOKABLE void setProxyAddr(const QString &v);
    Q_INVOKABLE void setProxyPort(int v);
    Q_INVOKABLE void setProxyUser(const QString &v);
    Q_INVOKABLE void setProxyPasswd(const QString &v);
    Q_INVOKABLE void setUseIEProxy(bool v);

signals:
    void userLoginChanged(QString user_login);
    void mailChanged(QString user_mail);
    void passwdChanged(QString password);
    void databaseChanged(QString databaseURL);
    void nameMailChanged(QString name_mail);
    void autoAcceptChanged(bool autoaccept);
    void vidSizeChanged(QSize videoSize);
    void vidInDevChanged(QString videoInDev);
    void customVidSizeChanged(QSize customVidSize);
    void bitRateChanged(int bitRate);
    void audioInDevChanged(QString device);
    void audioOutDevChanged(QString device);
    void proxyAddrChanged(QString addr);
    void proxyPortChanged(int port);
    void proxyUserChanged(QString user);
    void proxyPasswdChanged(QString passwd);
    void useIEProxyChanged(bool state);
    void showStatusChanged(bool state);
    void appSharePosChanged(QString appSharePos);
    void randomUuidChanged(QUuid uuid);

public slots:
    void save();
    // Sends the directory login, or opens the login view when data are missing.
    void startLogin();
    // Stores the login data the login view set and logs in (or, connected,
    // offers the restart when something changed).
    void slot_loginChanged();
    // Stores the data of a new account and sends the registration.
    void slot_loginCreated(QString name);
    void disableDialog(MySettings::Dialogs dialog);
    void resetAllDialogs();
    bool isDialogDisabled(MySettings::Dialogs dialog);
    // Asks for the proxy's credentials (see ProxySetup.h) and fills
    // `authenticator` before it returns; GUI thread (requests of other
    // threads wait there for it, as the server session's fallback does).
    void proxyAuthentication(QNetworkProxy proxy, QAuthenticator *authenticator) override;

protected:
    // The file, opened by read() (null before).
    QSettings *file() const { return m_file; }
    // Stores `v` in `field` under the values mutex; true when it changed.
    template <class T> bool update(T &field, const T &v)
    {
        std::lock_guard<std::mutex> lock(m_valuesMutex);
        if (field == v)
            return false;
        field = v;
        return true;
    }
    // Writes the file to disk, readable by its owner only.
    void flush();

private:
    void takeOverPreviousVersion();
    // The login slots' steps: each stores a value only when it differs from
    // the file; true when it stored.
    bool storeLogin();
    bool storePassword(bool withPlainCopy);
    bool storeDatabaseUrl();
    void sendLogin(const QString &password);
    // The stored value of `key`, else `fallback`.
    template <typename T> T fileValue(const char *key, const T &fallback) const;
    // Reads and writes one setting of the list by its form and writer.
    template <typename Form, typename T> void readSetting(Form, const char *key, T &field, const T &fallback);
    template <typename Writer, typename Form, typename T> void saveSetting(Writer, Form, const char *key, const T &v);
    // Installs the payload key the "Payload Key File" setting names, unless
    // one is installed.
    void installPayloadKey();
    // Emits `signal` with `v` (nothing for nullptr).
    template <typename Signal, typename T> void announce(Signal signal, const T &v);

    QSettings *m_file = nullptr;

    // Guards every value below against the engine's threads, which read
    // single values through value(); only the GUI thread writes them.
    mutable std::mutex m_valuesMutex;
#define BRX_SETTING_MEMBER(form, name, key, def, writer, announce) \
    BREVONIX_SETTING_TYPE_##form m_##name = settingdefault::name();
    BREVONIX_SETTINGS(BRX_SETTING_MEMBER)
#undef BRX_SETTING_MEMBER
    // Values without a key.
    QString m_userMail;
    QString m_payloadKeyError;
};

// The default directory base of this installation (ends with "/").
inline QString defaultDatabaseUrl()
{
    return settingdefault::databaseURL();
}
// The system locale's name, the default "Language".
inline QString defaultLanguage()
{
    return settingdefault::language();
}

// Limits of the enciphered passwords: the deciphered form must fit this many
// bytes, so the UTF-8 text may hold at most kMaxStoredPasswordText bytes.
constexpr int kStoredPasswordBytes = 2048;
constexpr int kMaxStoredPasswordText = 2031;
// Enciphers `text` (UTF-8 and its terminating zero) for the file; empty when
// no payload key is installed or the text is longer than allowed.
QByteArray encipherStoredPassword(const QString &text);
// The inverse; the text up to the first zero byte, empty when it cannot be
// deciphered.
QString decipherStoredPassword(const QByteArray &stored);
