#include "ShellTestSupport.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace shelltest {

PrivateHome::PrivateHome()
{
    qputenv("HOME", m_dir.path().toUtf8());
    QStandardPaths::setTestModeEnabled(true);
}

QString installTestKeyFile(const QString &folder)
{
    const QString path = folder + QStringLiteral("/payload.key");
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write("0123456789abcdef0123456789ABCDEF");
    qputenv("BREVONIX_PAYLOAD_KEY_FILE", path.toUtf8());
    return path;
}

namespace {
QString paramText(const QVariantMap &params)
{
    QStringList parts;
    for (auto it = params.constBegin(); it != params.constEnd(); ++it)
        parts << it.key() + QLatin1Char('=') + it.value().toString();
    return parts.join(QLatin1Char(' '));
}
} // namespace

void RecordingViews::showView(const QString &view, const QVariantMap &params)
{
    calls << (QStringLiteral("view ") + view + QLatin1Char(' ') + paramText(params)).trimmed();
}

void RecordingViews::showPopUp(const QString &content, const QString &url, const QString &title,
                               const QVariantMap &params)
{
    calls << (QStringLiteral("popup ") + title + QStringLiteral(": ") + content +
              (url.isEmpty() ? QString() : QStringLiteral(" url=") + url) + QLatin1Char(' ') + paramText(params))
                 .trimmed();
}

void RecordingViews::showStatus(const QString &text)
{
    calls << QStringLiteral("status ") + text;
}

void RecordingViews::setWindowTitle(const QString &title)
{
    calls << QStringLiteral("title ") + title;
}

void RecordingViews::showPopUpBuddyAdd(const QString &email, const QString &name, const QString &company,
                                       const QString &country)
{
    calls << QStringLiteral("buddy %1|%2|%3|%4").arg(email, name, company, country);
}

void RecordingViews::connectToServer(const QString &conferenceName)
{
    calls << QStringLiteral("connect ") + conferenceName;
}

} // namespace shelltest
