/*
 * Gives the directory tests a throwaway home for settings and key, child processes that run the
 * local Python servers, and a view double that turns calls into lines of text. A started server
 * announces its port on its first output line; what it prints later passes through the same buffer
 * and becomes request objects. PrivateHome changes the environment and application names of the
 * whole process, so it must exist before code that looks up the settings path.
 */
#include "ShellTestSupport.h"

#include "MD5.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QFile>
#include <QStandardPaths>

#include <cstdlib>

namespace shelltest {

PrivateHome::PrivateHome()
{
    // On Unix the test mode places its folders below the home folder, so HOME has to point at the
    // temporary one before a path is asked for.
    qputenv("HOME", m_dir.path().toUtf8());
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("Korvan GmbH"));
    QCoreApplication::setApplicationName(QStringLiteral("Brevonix"));
    installTestKeyFile(m_dir.path());
}

QString md5Hex(const QString &text)
{
    // The digest buffer has to be released with free, so it is copied into a QString first.
    char *d = MD5String(text.toUtf8().constData());
    const QString hex = QString::fromLatin1(d);
    std::free(d);
    return hex;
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

ToolProcess::~ToolProcess()
{
    // Ends a server that is still up and waits up to 3 s for it, so it doesn't outlive the test
    // that started it.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

bool ToolProcess::start(const QString &script, const QStringList &args)
{
    // Error output goes straight to the test's console, while standard output stays readable for
    // the port and request lines.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral(BREVONIX_PYTHON),
                    QStringList{QStringLiteral(BREVONIX_SOURCE_DIR "/tools/dirserver/") + script} + args);
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10000) {
        m_process.waitForReadyRead(100);
        m_buffer += m_process.readAllStandardOutput();
        // A line may arrive in pieces; an unfinished one stays in the buffer for the next round of
        // at most 100 ms.
        const int nl = m_buffer.indexOf('\n');
        if (nl >= 0) {
            const QByteArray first = m_buffer.left(nl).trimmed();
            m_buffer.remove(0, nl + 1);
            // "PORT 8088" gives 8088, the text from offset 5. Another first line leaves the port
            // at 0, and the start counts as failed.
            if (first.startsWith("PORT "))
                m_port = first.mid(5).toInt();
            return m_port > 0;
        }
        // A script that has ended without printing a full line won't announce a port, so the rest
        // of the 10 s is not waited out.
        if (m_process.state() == QProcess::NotRunning)
            return false;
    }
    return false;
}

QList<QJsonObject> ToolProcess::requests()
{
    m_buffer += m_process.readAllStandardOutput();
    int nl;
    // Takes complete lines only. The list keeps growing over calls, so a test compares its size
    // before and after a step.
    while ((nl = m_buffer.indexOf('\n')) >= 0) {
        m_requests << QJsonDocument::fromJson(m_buffer.left(nl)).object();
        m_buffer.remove(0, nl + 1);
    }
    return m_requests;
}

namespace {
QString paramText(const QVariantMap &params)
{
    QStringList parts;
    // QVariantMap iterates in key order, so the recorded text doesn't depend on the order in which
    // the caller set the values.
    for (auto it = params.constBegin(); it != params.constEnd(); ++it)
        parts << it.key() + QLatin1Char('=') + it.value().toString();
    return parts.join(QLatin1Char(' '));
}
} // namespace

void RecordingViews::showView(const QString &view, const QVariantMap &params)
{
    // With no parameters a blank would be left at the end; trimming gives "view
    // PopUpAccountCreated.qml".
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
