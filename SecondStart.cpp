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

// One part of the message as it was meant: percent-decoded (twice when a
// space was encoded twice over).
QString decodedPart(const QString &part)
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
    // Split first, decode after: a part is one argument of the start, and
    // each part is decoded on its own, so whatever a link carries (an
    // encoded separator, "-d", "-p") stays inside the link.
    const QStringList parts = message.split(QLatin1String(kCommandSeparator), Qt::KeepEmptyParts);
    const int c = parts.indexOf(QStringLiteral("-c"));
    const int linkIndex = c >= 0 ? c + 1 : parts.size() - 1;
    QString link;
    if (linkIndex < parts.size()) {
        link = decodedPart(parts[linkIndex]);
        // The "/" a launcher may add after the last argument belongs to the
        // link; a value of -e, -p or -d keeps its own.
        if (linkIndex == parts.size() - 1 && link.endsWith(QLatin1Char('/')))
            link.chop(1);
    }
    if (parts.size() == 1 && link.isEmpty()) {
        restoreWindow(QSystemTrayIcon::DoubleClick);
        return 0;
    }
    if (linkIndex < parts.size() && g_url_handler)
        g_url_handler->process(QUrl(link, QUrl::TolerantMode));
    MySettings *s = mySettings();
    if (!m_korvan && s) {
        auto valueAfter = [&parts](const char *flag, QString *value) {
            const int i = parts.indexOf(QLatin1String(flag));
            if (i < 0 || i + 1 >= parts.size())
                return false;
            *value = decodedPart(parts[i + 1]);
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
