#pragma once
// What the engine needs of the application shell: the settings, a fatal
// pop-up and the conference server's address.

#include "engine/services/SettingsList.h"
#include <QAuthenticator>
#include <QNetworkProxy>
#include <QString>
#include <QVariant>

// The settings object (MySettings). Keys are the settings' own names
// ("Bit Rate", "IP Port", "use P2P", ...; engine/services/SettingsList.h),
// read through the functions of namespace `setting`.
class ISettings
{
public:
    virtual ~ISettings() = default;
    virtual QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const = 0;
    int intValue(const QString &key, int defaultValue) const
    {
        bool ok = false;
        int v = value(key, defaultValue).toInt(&ok);
        return ok ? v : defaultValue;
    }
    // A proxy asks for credentials: fills `authenticator` with the user name
    // and password (asking the user) before it returns. GUI thread only. By
    // default nothing is filled and the proxy's refusal stands.
    virtual void proxyAuthentication(QNetworkProxy proxy, QAuthenticator *authenticator)
    {
        (void)proxy;
        (void)authenticator;
    }
};

// The settings object, set at start-up (null before); read from any thread.
extern ISettings *settings;

// What the engine asks of the shell (the QML manager), in its own words.
class IShell
{
public:
    virtual ~IShell() = default;
    // A pop-up that ends the program once the user closes it.
    virtual void showFatalPopUp(const QString &caption, const QString &text) = 0;
};

// The one shell object, set at start-up; the layers above reach their own
// wider interfaces of the same object through it (shellViews(),
// frontViews(), qmlManager()).
extern IShell *g_shell;

// The conference server's host name from the directory login reply; set on
// the GUI thread, read by the server session, so both sides copy under a lock.
void setUslAddress(const QString &address);
QString uslAddress();
