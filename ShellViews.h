#pragma once
// The views and window services of the QML manager that the shell core uses.
// The QML manager implements them and is published as the engine's g_shell;
// tests install a recording double there.

#include "engine/services/ShellServices.h"

#include <QString>
#include <QVariantMap>

class IShellViews : public IShell
{
public:
    // Opens a QML view or pop-up by its file name; the parameters become
    // properties of the document.
    virtual void showView(const QString &view, const QVariantMap &params) = 0;
    // A message pop-up with `content` as its text, an optional link, a
    // title, and further named parameters of the pop-up document.
    virtual void showPopUp(const QString &content, const QString &url, const QString &title,
                           const QVariantMap &params) = 0;
    // The status line of the window.
    virtual void showStatus(const QString &text) = 0;
    virtual void setWindowTitle(const QString &title) = 0;
    // The pop-up that asks whether another user may add this one as a contact.
    virtual void showPopUpBuddyAdd(const QString &email, const QString &name, const QString &company,
                                   const QString &country) = 0;
    // Creates the conference front for `conferenceName` and connects it.
    virtual void connectToServer(const QString &conferenceName) = 0;
    // True while the program runs a session without a directory login.
    virtual bool isLight() const = 0;

    // The engine's fatal pop-up: "PopUp.qml" with its caption and body,
    // quitting when closed.
    void showFatalPopUp(const QString &caption, const QString &text) final;
};

// The shell's views, or null when the shell object has none.
inline IShellViews *shellViews()
{
    return dynamic_cast<IShellViews *>(g_shell);
}
