// The command text of a start: a link to call, login data to preset, or
// nothing, which brings the window to the front.

#include "MySettings.h"
#include "QMLManager.h"
#include "ShellStartup.h"
#include "ShellValues.h"
#include "UrlHandler.h"
#include "engine/Ckorvan.h"

#include <QDebug>
#include <QUrl>

namespace {

// The message as the console may show it: the password never.
QString withoutPassword(const QString &message)
{
    QStringList parts = message.split(QLatin1String(kCommandSeparator));
    const int p = parts.indexOf(QStringLiteral("-p"));
    if (p >= 0 && p + 1 < parts.size())
        parts.removeAt(p + 1);
    return parts.join(QLatin1String(kCommandSeparator));
}

// A link as the part carries it, percent-decoded (twice when a space was
// encoded twice over).
QString decodedLink(const QString &part)
{
    QString text = QUrl::fromPercentEncoding(part.toUtf8());
    if (text.contains(QLatin1String("%20")))
        text = QUrl::fromPercentEncoding(text.toUtf8());
    return text;
}

} // namespace

int QMLManager::handleMessage(const QString &message)
{
    qDebug() << "handleMessage" << withoutPassword(message);
    QString whole = message;
    if (whole.endsWith(QLatin1Char('/')))
        whole.chop(1);
    if (whole.isEmpty()) {
        restoreWindow(QSystemTrayIcon::DoubleClick);
        return 0;
    }
    // Split first, decode after: a part is one argument of the start, and
    // only the link's own text is decoded, so whatever a link carries (an
    // encoded separator, "-d", "-p") stays inside the link.
    const QStringList parts = whole.split(QLatin1String(kCommandSeparator), Qt::KeepEmptyParts);
    const int c = parts.indexOf(QStringLiteral("-c"));
    const int linkIndex = c >= 0 ? c + 1 : parts.size() - 1;
    if (linkIndex < parts.size() && g_url_handler)
        g_url_handler->process(QUrl(decodedLink(parts[linkIndex]), QUrl::TolerantMode));
    MySettings *s = mySettings();
    if (!m_korvan && s) {
        auto valueAfter = [&parts](const char *flag, QString *value) {
            const int i = parts.indexOf(QLatin1String(flag));
            if (i < 0 || i + 1 >= parts.size())
                return false;
            *value = parts[i + 1];
            return true;
        };
        QString value;
        if (valueAfter("-e", &value))
            s->setUserLogin(value);
        if (valueAfter("-p", &value))
            s->setPassword(value);
        if (valueAfter("-d", &value))
            s->setDatabase(value);
    }
    return 0;
}
