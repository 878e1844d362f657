#pragma once
// Helpers of the shell core's tests: a private home folder for the standard
// paths, a test payload key, and a recording double of the QML manager.

#include "ShellViews.h"

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>

namespace shelltest {

// Points HOME at a fresh temporary folder and turns on the standard paths'
// test mode, so the settings file lives in the test's own folder; sets the
// program's organisation and application names and a test payload key.
class PrivateHome
{
public:
    PrivateHome();
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};

// The 32 lower-case hex digits of the MD5 of the text's UTF-8 bytes, as the
// settings store a password.
QString md5Hex(const QString &text);

// Writes a 32-byte test key to a file and names it in
// BREVONIX_PAYLOAD_KEY_FILE; returns the file's path.
QString installTestKeyFile(const QString &folder);

// A local peer of tools/dirserver (dirserver.py, httpproxy.py) run with
// python3; it prints "PORT <n>" first and then one JSON line per request.
class ToolProcess
{
public:
    ~ToolProcess();
    // Starts the script with `args`; false when no port came within 10 s.
    bool start(const QString &script, const QStringList &args = {});
    int port() const { return m_port; }
    // The requests logged so far (reads what the process printed).
    QList<QJsonObject> requests();

private:
    QProcess m_process;
    int m_port = 0;
    QByteArray m_buffer;
    QList<QJsonObject> m_requests;
};

// Records what the directory client and the login slots ask of the views.
class RecordingViews : public IShellViews
{
public:
    void showView(const QString &view, const QVariantMap &params) override;
    void showPopUp(const QString &content, const QString &url, const QString &title,
                   const QVariantMap &params) override;
    void showStatus(const QString &text) override;
    void setWindowTitle(const QString &title) override;
    void showPopUpBuddyAdd(const QString &email, const QString &name, const QString &company,
                           const QString &country) override;
    void connectToServer(const QString &conferenceName) override;
    bool isLight() const override { return light; }

    // One line per call, e.g. "view PopUp.qml caption=Login failed doQuit=true".
    QStringList calls;
    bool light = false;
};

} // namespace shelltest
