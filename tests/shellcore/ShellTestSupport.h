#pragma once
// Helpers of the shell core's tests: a private home folder for the standard
// paths, a test payload key, and a recording double of the QML manager.

#include "ShellViews.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>

namespace shelltest {

// Points HOME at a fresh temporary folder and turns on the standard paths'
// test mode, so the settings file lives in the test's own folder.
class PrivateHome
{
public:
    PrivateHome();
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};

// Writes a 32-byte test key to a file and names it in
// BREVONIX_PAYLOAD_KEY_FILE; returns the file's path.
QString installTestKeyFile(const QString &folder);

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
