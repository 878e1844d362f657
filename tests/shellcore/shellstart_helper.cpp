// The program's start-up with logging stand-ins for the views: each event
// becomes one JSON line in the file named by SHELLTEST_LOG. A command text
// "quit" ends the instance; "-restart ,;, A ,;, B" restarts it with the
// arguments A and B. SHELLTEST_RUN_MS bounds the run.

#include "MyApp.h"
#include "ShellStartup.h"
#include "ShellValues.h"
#include "ShellViews.h"
#include "engine/Ckorvan.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <unistd.h>

namespace {

void logEvent(QJsonObject event)
{
    event.insert(QStringLiteral("pid"), int(getpid()));
    QFile f(QString::fromLocal8Bit(qgetenv("SHELLTEST_LOG")));
    if (f.open(QIODevice::WriteOnly | QIODevice::Append))
        f.write(QJsonDocument(event).toJson(QJsonDocument::Compact) + '\n');
}

class LoggingViews : public IShellViews
{
public:
    void showView(const QString &view, const QVariantMap &) override
    {
        logEvent({{"event", "view"}, {"view", view}});
    }
    void showPopUp(const QString &content, const QString &, const QString &, const QVariantMap &) override
    {
        logEvent({{"event", "popup"}, {"text", content}});
    }
    void showStatus(const QString &) override {}
    void setWindowTitle(const QString &) override {}
    void showPopUpBuddyAdd(const QString &, const QString &, const QString &, const QString &) override {}
    void connectToServer(const QString &) override {}
    bool isLight() const override { return false; }
};

} // namespace

int main(int argc, char **argv)
{
    LoggingViews views;
    ShellSteps steps;
    steps.createViews = [&views](MyApp &application) {
        g_shell = &views;
        QStringList args = application.arguments().mid(1);
        logEvent({{"event", "start"}, {"mini", mini}, {"args", QJsonArray::fromStringList(args)}});
        bool ok = false;
        const int runMs = qEnvironmentVariableIntValue("SHELLTEST_RUN_MS", &ok);
        QTimer::singleShot(ok ? runMs : 20000, &application, &QCoreApplication::quit);
    };
    steps.handleMessage = [](const QString &text) {
        logEvent({{"event", "message"}, {"text", text}});
        const QStringList parts = text.split(QLatin1String(kCommandSeparator));
        // Queued: the own command text is read before the event loop runs.
        if (text == QLatin1String("quit")) {
            QTimer::singleShot(0, app, &QCoreApplication::quit);
        } else if (parts.value(0) == QLatin1String("-restart")) {
            app->restartList = parts.mid(1);
            app->restartFlag = true;
            QTimer::singleShot(0, app, &QCoreApplication::quit);
        }
    };
    const int result = shellMain(argc, argv, steps);
    logEvent({{"event", "exit"}, {"result", result}});
    return result;
}
