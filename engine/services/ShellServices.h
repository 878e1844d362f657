#pragma once
// What the engine needs of the application shell: the settings, the views
// and the conference server's address.

#include <QString>
#include <QStringList>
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

    // ---- what the conference front asks of the views; a shell without
    // views ignores them (defaults).
    // A pop-up with `text` (and a link `url`), its keys as in showView.
    virtual void showPopUp(const QString &text, const QString &url, const QString &caption,
                           const QVariantMap &params)
    {
        (void)text, (void)url, (void)caption, (void)params;
    }
    // Closes the open pop-up of that object name; false when none is open.
    virtual bool killPopUp(const QString &name)
    {
        (void)name;
        return false;
    }
    virtual void showStatus(const QString &text) { (void)text; }
    // Publishes the conference objects and loads the conference view.
    virtual void showKorvanView(QObject *front) { (void)front; }
    // Loads a view by file name, as the QML manager's loadView signal.
    virtual void loadView(const QString &view, const QVariantMap &params) { (void)view, (void)params; }
    // Shows the main window as a double click on the tray icon does.
    virtual void restoreWindow() {}
    // Draws the user's attention to the main window.
    virtual void alert(int msec) { (void)msec; }
    virtual void resizeView(int width, int height) { (void)width, (void)height; }
    virtual bool isViewVisible() const { return false; }
    // Video tiles the view has for placeholders.
    virtual int getNumEmptyFrames() const { return 0; }
    // Conference names of the online contacts.
    virtual QStringList getContacts() const { return {}; }
    // Started from a web link without login.
    virtual bool isLight() const { return false; }
    // The conference view is complete: a call deferred from a link goes out.
    virtual void connectedToServer() {}
};

// The conference server's host name from the directory login reply; set on
// the GUI thread, read by the server session, so both sides copy under a lock.
void setUslAddress(const QString &address);
QString uslAddress();
