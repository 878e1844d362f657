/*
 * Raises the fatal pop-up through showView, so implementers supply only that call.
 */
#include "ShellViews.h"

void IShellViews::showFatalPopUp(const QString &caption, const QString &text)
{
    showView(QStringLiteral("PopUp.qml"),
             {{QStringLiteral("caption"), caption}, {QStringLiteral("body"), text}, {QStringLiteral("doQuit"), true}});
}
