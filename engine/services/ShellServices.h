#pragma once
// What the engine needs of the application shell: the settings, the views
// and the conference server's address.

#include <QString>
#include <QVariant>
#include <QVariantMap>

// The settings object (MySettings). Keys are the settings' own names
// ("Bit Rate", "IP Port", "use P2P", ...).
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
};

// Defaults of the settings the engine reads, for readers without a settings object.
namespace SettingDefaults {
constexpr int kBitRate = 320;   // "Bit Rate", kbit/s, 0 = not limited
constexpr int kIpPort = 5700;   // "IP Port"
constexpr int kUseP2P = 1;      // "use P2P", 0..3
constexpr bool kUseIEProxySettings = true; // "use IE ProxySettings"
constexpr int kProxyPort = 8080; // "Proxy Port"
} // namespace SettingDefaults

// Views and pop-ups of the shell (QMLManager).
class IShell
{
public:
    virtual ~IShell() = default;
    // Opens a QML view or pop-up ("PopUp.qml" with "caption", "body", "doQuit").
    virtual void showView(const QString &view, const QVariantMap &params) = 0;
};

// The conference server's host name from the directory login reply; set on
// the GUI thread, read by the server session, so both sides copy under a lock.
void setUslAddress(const QString &address);
QString uslAddress();
