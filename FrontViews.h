#pragma once
// The views the conference front asks of the QML manager beyond the shell
// core's; a shell without views ignores them (the defaults).

#include "ShellViews.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

class QObject;

class IFrontViews : public IShellViews
{
public:
    // Closes the open pop-up of that object name; false when none is open.
    virtual bool killPopUp(const QString &name)
    {
        (void)name;
        return false;
    }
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
    // The conference view is complete: a call deferred from a link goes out.
    virtual void connectedToServer() {}
};

// The shell's views as the front uses them, or null when it has none.
inline IFrontViews *frontViews()
{
    return dynamic_cast<IFrontViews *>(g_shell);
}
