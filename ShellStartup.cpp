/*
 * Runs the program from its arguments to its exit code. shellMain hides the password, creates the
 * application object and turns the arguments into one command text; if an instance already runs,
 * it gets that text and this process ends. Otherwise runFirstInstance sets up settings,
 * translation, tray and views in that order, passes the text to the same step that serves later
 * starts and stays in the event loop until something quits it. Its locals are gone by the time
 * shellMain deletes the application object for a restart.
 */
#include "ShellStartup.h"

#include "CMyXML.h"
#include "DirectoryRequest.h"
#include "MacHelper.h"
#include "MyApp.h"
#include "MySettings.h"
#include "ProxySetup.h"
#include "ShellValues.h"
#include "SoundEffectPlayer.h"
#include "engine/Ckorvan.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QProcess>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTranslator>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <list>
#include <string>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

const char kCommandSeparator[] = " ,;, ";
QSystemTrayIcon *systray = nullptr;

namespace {
constexpr int kHandOverTimeoutMs = 10000;
const char kAppId[] = "Brevonix";

// SIGTERM and SIGINT reach the event loop through this pipe.
int g_quitPipe[2] = {-1, -1};

void onQuitSignal(int)
{
    // Only an async-signal-safe write happens in the handler; the quit itself runs later in the
    // event loop.
    const char byte = 1;
    const ssize_t written = ::write(g_quitPipe[1], &byte, 1);
    (void)written;
}
} // namespace

QuitOnSignals::QuitOnSignals()
{
    // The pipe is created once and kept for later objects. Non-blocking ends keep the handler from
    // stalling on a full pipe and let the drain loop below stop when it is empty.
    if (g_quitPipe[0] < 0 && ::pipe2(g_quitPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("WARNING: SIGTERM and SIGINT end the program at once");
        return;
    }
    m_notifier = new QSocketNotifier(g_quitPipe[0], QSocketNotifier::Read);
    QObject::connect(m_notifier, &QSocketNotifier::activated, [] {
        char bytes[16];
        while (::read(g_quitPipe[0], bytes, sizeof bytes) > 0) {
        }
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    // A second signal ends the program at once, as without this.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (int sig : {SIGTERM, SIGINT})
        ::sigaction(sig, &action, nullptr);
}

QuitOnSignals::~QuitOnSignals()
{
    // The default action returns before the notifier goes, so a later signal ends the process
    // instead of writing to a pipe nobody reads.
    for (int sig : {SIGTERM, SIGINT})
        std::signal(sig, SIG_DFL);
    delete m_notifier;
}

QString commandText(const QStringList &arguments, bool *hidden)
{
    *hidden = false;
    // Only a lone -m hides; beside other arguments it is joined into the text like the rest.
    if (arguments.size() == 2 && arguments[1] == QLatin1String("-m")) {
        *hidden = true;
        return QString();
    }
    // An argument that holds the separator would split into several on the
    // other side, so a link could bring its own "-d" or "-p": it is left out.
    QStringList kept;
    for (const QString &a : arguments.mid(1)) {
        if (a.contains(QLatin1String(kCommandSeparator)))
            std::printf("WARNING: an argument holding \"%s\" is ignored\n", kCommandSeparator);
        else
            kept << a;
    }
    std::fflush(stdout);
    // For example, prog -d x becomes "-d ,;, x".
    return kept.join(QLatin1String(kCommandSeparator));
}

void hidePasswordArgument(int argc, char **argv)
{
    // The bound leaves a trailing -p without a value alone. The value keeps its length, so no byte
    // past its own text is touched.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "-p") == 0)
            for (char *c = argv[i + 1]; *c; ++c)
                *c = 'x';
}

char **takeArguments(int argc, char **argv)
{
    // Kept for the whole process: the application object holds on to them.
    struct Kept {
        std::vector<std::string> text;
        std::vector<char *> list;
    };
    // List nodes stay put when another call adds one, so pointers handed out earlier remain valid.
    static std::list<Kept> kept;
    Kept &k = kept.emplace_back();
    k.text.assign(argv, argv + argc);
    for (std::string &a : k.text)
        k.list.push_back(&a[0]);
    k.list.push_back(nullptr);
    hidePasswordArgument(argc, argv);
    return k.list.data();
}

// Everything of a running instance that lives on the stack, so it is gone
// before a restart deletes the application object.
static int runFirstInstance(const QString &text, MacHelper &macHelper, const ShellSteps &steps)
{
    QCoreApplication::setOrganizationName(QStringLiteral("Korvan GmbH"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("korvan.example"));
    QCoreApplication::setApplicationName(QStringLiteral("Brevonix"));

    SoundEffectPlayer sounds;
    setSoundPlayer(&sounds);

    auto *shellSettings = new MySettings;
    settings = shellSettings;
    // Read before the translator is loaded, which picks its file by the stored language.
    shellSettings->read();
    // Directory requests of the settings and the front go to the directory client.
    setDirectorySender(&CMyXML::send);

    QTranslator translator;
    translator.load(QStringLiteral("lang_") + shellSettings->language(), QCoreApplication::applicationDirPath());
    // Installed before the views and the menu are built, so that translated texts are there when
    // they ask for them.
    app->installTranslator(&translator);

    init_proxy_and_ssl();

    QSystemTrayIcon tray(QIcon(QStringLiteral(":res/korvan3.ico")));
    tray.setToolTip(QStringLiteral("Brevonix"));
    if (QSystemTrayIcon::isSystemTrayAvailable())
        tray.show();
    if (QSystemTrayIcon::supportsMessages())
        systray = &tray;

    if (steps.createViews)
        steps.createViews(*app);
    if (steps.restoreWindow) {
        QObject::connect(&tray, &QSystemTrayIcon::messageClicked, app, steps.restoreWindow);
        if (steps.trayActivated)
            QObject::connect(&tray, &QSystemTrayIcon::activated, app,
                             [&steps](QSystemTrayIcon::ActivationReason reason) { steps.trayActivated(int(reason)); });
        else
            QObject::connect(&tray, &QSystemTrayIcon::activated, app, steps.restoreWindow);
    }
    if (steps.handleMessage)
        QObject::connect(app, &MyApp::messageReceived, app, steps.handleMessage);

    QMenu trayMenu;
    QAction *restore = trayMenu.addAction(QCoreApplication::translate("main", "&Brevonix"));
    if (steps.restoreWindow)
        QObject::connect(restore, &QAction::triggered, app, steps.restoreWindow);
    QAction *quit = trayMenu.addAction(QCoreApplication::translate("main", "&Quit"));
    QObject::connect(quit, &QAction::triggered, app, &QCoreApplication::quit);
    tray.setContextMenu(&trayMenu);

    if (steps.createUrlHandler)
        steps.createUrlHandler();
    // This start's own text takes the same way as a later start's message, but only once the views
    // and the link handler exist.
    if (!text.isEmpty() && steps.handleMessage)
        steps.handleMessage(text);
    // Asked after the text is handled, since the start link decides it. In a light start
    // startupCompleted is left unconnected, so it triggers no login.
    if (!(steps.isLight && steps.isLight()))
        QObject::connect(&macHelper, &MacHelper::startupCompleted, shellSettings, &MySettings::startLogin);

    // Declared last, so it is destroyed first: the signals are back to their defaults before the
    // tray, translator and sounds go.
    const QuitOnSignals quitOnSignals;
    const int result = app->exec();
    // Both globals can point at locals of this function, so they are cleared before those go out
    // of scope.
    systray = nullptr;
    setSoundPlayer(nullptr);
    return result;
}

int shellMain(int argc, char **argv, const ShellSteps &steps)
{
    // Before anything else: other users read the process's arguments.
    argv = takeArguments(argc, argv);
    qputenv("QT_OPENGL", "angle");
    MacHelper macHelper;
    if (steps.buildColourTables)
        steps.buildColourTables();

    app = new MyApp(QLatin1String(kAppId), argc, argv);
    app->setQuitOnLastWindowClosed(false);
    macHelper.applicationCreated();

    // The arguments as UTF-8 text, not in the locale's encoding.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromUtf8(argv[i]);
    const QString text = commandText(arguments, &mini);
    if (app->isRunning()) {
        // Sent even when empty, so the running instance still learns of the start.
        app->sendMessage(text, kHandOverTimeoutMs);
        return 0;
    }

    const int result = runFirstInstance(text, macHelper, steps);
    app->releaseChannel();

    if (app->restartFlag) {
        // Copied out first, because the list belongs to the object deleted below.
        const QStringList restartArgs = app->restartList;
        const QString program = arguments.value(0);
        delete app; // releases the single-instance lock for the new process
        app = nullptr;
        std::printf("RESTARTING %s %s\n", program.toLocal8Bit().constData(),
                    restartArgs.join(QLatin1Char(' ')).toLocal8Bit().constData());
        std::fflush(stdout);
        QProcess::startDetached(program, restartArgs);
    }
    return result;
}
