#pragma once
// The program's start-up and its end: single instance, settings, translation,
// proxy and TLS, tray icon, the views, the directory login, the event loop
// and the restart. The layers above the shell core fill in their steps.

#include <QString>
#include <QStringList>

#include <functional>

class MyApp;
class QSocketNotifier;
class QSystemTrayIcon;

struct ShellSteps {
    // Builds the colour look-up tables of the video converters.
    std::function<void()> buildColourTables;
    // Creates the QML manager and publishes it as g_shell.
    std::function<void(MyApp &app)> createViews;
    // Brings the window back (tray icon and its menu).
    std::function<void()> restoreWindow;
    // The tray icon was activated, with the reason as QSystemTrayIcon gives
    // it; restoreWindow serves when this is not set.
    std::function<void(int reason)> trayActivated;
    // Creates the link handler.
    std::function<void()> createUrlHandler;
    // Reads a command text: this start's own, or a later start's message.
    std::function<void(const QString &text)> handleMessage;
    // True when the start link began a session without directory login.
    std::function<bool()> isLight;
};

// Separator between the arguments of a command text.
extern const char kCommandSeparator[];

// The command text of a start: empty for the lone hidden-start argument "-m"
// (then *hidden is set) and without arguments; otherwise the arguments
// after the program's name joined with " ,;, ", leaving out any argument
// that itself holds the separator.
QString commandText(const QStringList &arguments, bool *hidden);
// Overwrites the value after "-p" in the process's own argument memory, so
// the process list no longer shows the password.
void hidePasswordArgument(int argc, char **argv);
// A copy of the arguments for the rest of the process (never freed), taken
// before the password is overwritten in the original.
char **takeArguments(int argc, char **argv);

// While it lives, SIGTERM and SIGINT quit the event loop as the tray menu's
// Quit does, so the directory log-off and the engine's end still run. A
// second signal ends the process at once.
class QuitOnSignals
{
public:
    QuitOnSignals();
    ~QuitOnSignals();
    QuitOnSignals(const QuitOnSignals &) = delete;
    QuitOnSignals &operator=(const QuitOnSignals &) = delete;

private:
    QSocketNotifier *m_notifier = nullptr;
};

// The program's tray icon, published only where the platform shows tray
// messages.
extern QSystemTrayIcon *systray;

// Runs the program; returns the event loop's result, or 0 when the command
// line went to an instance that already runs.
int shellMain(int argc, char **argv, const ShellSteps &steps);
