/*
 * Drives a real desktop program from outside, on a private virtual display with its own window
 * manager, message bus, sound server and local test servers, and judges it by what shows on the
 * screen and what the other processes print. The desktop comes up first, then the servers, then
 * the settings, then the program, since each step uses an address or port stored by an earlier
 * one. Finding something on the screen means reading the accessibility tree afresh and polling
 * until it matches; the rectangles found there then steer a simulated mouse. Steps that return a
 * string give back an empty one on success and otherwise a description of what went wrong. Helpers
 * at the end recognise a generated test picture in a screenshot and sort console output into the
 * program's own lines and foreign ones.
 */
#include "ProgramSession.h"

#include "tests/support/ProcessFixture.h"
#include "tools/brevoclient/SyntheticPicture.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QSettings>

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

extern char **environ;

namespace programtest {

using namespace testsupport;

// The conference names join display name and address with a slash; both parts match the accounts
// of youAndMember().
const char *const kYou = "You/you@example.org";
const char *const kMember = "Demo Member/member@example.org";

// Two accounts that list each other as contacts, so either can be found in the other's contact
// list. writeSavedLogin() signs in as the first one, so its address and password must stay in step
// with that method.
std::vector<Account> youAndMember()
{
    return {{"you@example.org", "You", "secret", {"member@example.org"}, 4},
            {"member@example.org", "Demo Member", "other", {"you@example.org"}, 1}};
}

void pause(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

namespace {

// Null sinks swallow what is played into them and offer it again on a source called after the sink
// with ".monitor" added. That lets you_mic stand for a microphone: sound played into it is heard
// on you_mic.monitor, which startDesktop() makes the default source.
const char *const kSinks[] = {"you_ear", "you_mic", "member_ear", "member_voice"};

// Polls until the check holds. The check runs before the clock is looked at, so it runs at least
// once even with a timeout of 0, and once more after the last pause. The time a check itself takes
// is not cut short, so a slow one can overrun the limit.
template <typename Check> bool waitUntil(int timeoutMs, Check check, int stepMs = 100)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!check()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        pause(stepMs);
    }
    return true;
}

// Makes a JSON string literal by escaping quotes and backslashes: a"b becomes "a\"b" with its
// outer quotes. Other characters pass through unchanged, so the text must hold no control
// characters.
std::string jsonText(const std::string &text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// QtDBus needs an application object in the process that talks.
void ensureApplication()
{
    if (QCoreApplication::instance())
        return;
    // QCoreApplication keeps references to argc and argv for as long as it lives, so they are
    // static rather than locals. The object is left to live until the process ends, because later
    // sessions find it through instance().
    static int argc = 1;
    static char name[] = "programtest";
    static char *argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
}

} // namespace

// ---- accessibility -----------------------------------------------------------

// A client of the accessibility bus: walks the program's tree of accessible
// objects as a screen reader would.
struct ProgramSession::Accessibility {
    // Not connected until elements() puts a live connection here.
    QDBusConnection bus{QString()};
    // The unique bus name of the program's connection, filled in by find(). The readers below
    // address their calls to it, so find() must have succeeded before they are used. It holds for
    // one process only, which is why startProgram() drops the whole object.
    QString service;

    static constexpr const char *kAccessible = "org.a11y.atspi.Accessible";
    // Bit positions in the state set of an accessible object. Both must be set for an element to
    // count as on the screen.
    static constexpr int kStateShowing = 25, kStateVisible = 30;

    QDBusMessage call(const QString &path, const char *interface, const char *method, const QVariantList &args = {})
    {
        QDBusMessage m = QDBusMessage::createMethodCall(service, path, QLatin1String(interface), QLatin1String(method));
        m.setArguments(args);
        // Waits at most three seconds for the reply. A failure comes back as a message of another
        // type than ReplyMessage, which the readers turn into an empty value, so an element that
        // vanishes during a walk does no harm.
        return bus.call(m, QDBus::Block, 3000);
    }
    QString name(const QString &path)
    {
        // Name is a D-Bus property and not a method, so it is fetched through the Properties
        // interface, and its value arrives wrapped in a variant.
        const QDBusMessage r = call(path, "org.freedesktop.DBus.Properties", "Get",
                                    {QString::fromLatin1(kAccessible), QStringLiteral("Name")});
        if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty())
            return QString();
        return r.arguments().at(0).value<QDBusVariant>().variant().toString();
    }
    // The reply is an array of pairs of bus name and object path. Only the path is kept, as the
    // calls that follow go to the one service found for the program.
    std::vector<QString> children(const QString &path)
    {
        std::vector<QString> out;
        const QDBusMessage r = call(path, kAccessible, "GetChildren");
        if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty())
            return out;
        // Const on purpose: QDBusArgument reads through its const functions, while the non-const
        // ones of similar names are for writing a message.
        const QDBusArgument arg = r.arguments().at(0).value<QDBusArgument>();
        arg.beginArray();
        while (!arg.atEnd()) {
            QString owner;
            QDBusObjectPath child;
            arg.beginStructure();
            arg >> owner >> child;
            arg.endStructure();
            out.push_back(child.path());
        }
        arg.endArray();
        return out;
    }
    bool showing(const QString &path)
    {
        const QDBusMessage r = call(path, kAccessible, "GetState");
        if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty())
            return false;
        const QDBusArgument arg = r.arguments().at(0).value<QDBusArgument>();
        std::vector<uint> words;
        arg.beginArray();
        while (!arg.atEnd()) {
            uint w = 0;
            arg >> w;
            words.push_back(w);
        }
        arg.endArray();
        // The states arrive as an array of 32-bit words. State 30 is bit 30 of word 0, while a
        // state 40 would be bit 8 of word 1; a word the reply lacks counts as not set.
        auto has = [&](int bit) { return size_t(bit / 32) < words.size() && (words[size_t(bit / 32)] >> (bit % 32) & 1); };
        return has(kStateShowing) && has(kStateVisible);
    }
    // What a text field holds (for texts whose element has no name).
    QString text(const QString &path)
    {
        // The range from 0 to -1 asks for the text from its start to its end.
        const QDBusMessage r = call(path, "org.a11y.atspi.Text", "GetText", {QVariant(0), QVariant(-1)});
        return r.type() == QDBusMessage::ReplyMessage && !r.arguments().isEmpty() ? r.arguments().at(0).toString()
                                                                                   : QString();
    }
    unsigned role(const QString &path)
    {
        const QDBusMessage r = call(path, kAccessible, "GetRole");
        return r.type() == QDBusMessage::ReplyMessage && !r.arguments().isEmpty() ? r.arguments().at(0).toUInt() : 0;
    }
    QRect extents(const QString &path)
    {
        // Coordinate type 0 asks for positions relative to the screen, not to the window, which is
        // what the mouse moves of hover() need.
        const QDBusMessage r = call(path, "org.a11y.atspi.Component", "GetExtents", {QVariant::fromValue(uint(0))});
        if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty())
            return QRect();
        // Const again so that beginStructure() is the reading overload; on a non-const argument
        // the writing one would be chosen.
        const QDBusArgument arg = r.arguments().at(0).value<QDBusArgument>();
        int x = 0, y = 0, w = 0, h = 0;
        arg.beginStructure();
        arg >> x >> y >> w >> h;
        arg.endStructure();
        return QRect(x, y, w, h);
    }
    // Collects the tree in depth-first order, a parent before its children, so a search that takes
    // the first match finds the outer element first. A hidden element ends its branch, and its
    // children are not asked at all.
    void walk(const QString &path, int depth, std::vector<Element> *out)
    {
        // Bounds the recursion should the tree ever lead back into itself.
        if (depth > 64)
            return;
        // The application and its window are walked whatever their state.
        if (depth >= 2 && !showing(path))
            return;
        // The name comes first; the content of a text field is used only when the name is empty.
        const QString n = name(path).isEmpty() ? text(path) : name(path);
        const QRect r = extents(path);
        // Elements without a name or without an area are left out of the list, but their children
        // are still visited: a nameless container can hold named buttons.
        if (depth >= 2 && !n.isEmpty() && r.width() > 0 && r.height() > 0)
            out->push_back({n.toStdString(), role(path), r});
        for (const QString &c : children(path))
            walk(c, depth + 1, out);
    }
    // The program's connection: the one of its process that exports the tree.
    bool find(int pid)
    {
        if (!service.isEmpty())
            return true;
        // Asks the bus for its names, then for the process behind each one, and compares that with
        // the wanted process id.
        const QDBusMessage names = bus.call(QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListNames")));
        if (names.arguments().isEmpty())
            return false;
        for (const QString &n : names.arguments().at(0).toStringList()) {
            // Unique names begin with a colon. The well-known names are skipped, since they are
            // only aliases of connections that are in the list under their unique names too.
            if (!n.startsWith(QLatin1Char(':')))
                continue;
            QDBusMessage q = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                            QStringLiteral("/org/freedesktop/DBus"),
                                                            QStringLiteral("org.freedesktop.DBus"),
                                                            QStringLiteral("GetConnectionUnixProcessID"));
            q.setArguments({n});
            const QDBusMessage r = bus.call(q);
            if (r.arguments().isEmpty() || int(r.arguments().at(0).toUInt()) != pid)
                continue;
            // Set before the test below, because children() sends its call to this service. One
            // process may hold several connections, and only one with children under the root
            // object exports the tree.
            service = n;
            if (!children(QStringLiteral("/org/a11y/atspi/accessible/root")).empty())
                return true;
        }
        // Forgets the last candidate, so that the next call searches again instead of taking the
        // early return above with a wrong name.
        service.clear();
        return false;
    }
};

// ---- the session ---------------------------------------------------------------

ProgramSession::ProgramSession()
{
    ensureApplication();
    // mkdtemp() replaces the six X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/brevoprogXXXXXX";
    if (mkdtemp(dir))
        m_work = dir;
    for (const char *sub : {"data", "config", "cache", "home", "files", "tmp", "pulse", "runtime"})
        QDir().mkpath(QString::fromStdString(m_work + "/" + sub));
    // mkpath() leaves the access rights to the process's umask, while runtime folders are expected
    // to be open to their owner alone.
    chmod((m_work + "/pulse").c_str(), 0700);
    chmod((m_work + "/runtime").c_str(), 0700);
}

ProgramSession::~ProgramSession()
{
    // The order matters: the bus client goes before the bus it talks to, and the processes are
    // ended before the folder they write in is removed. With the environment variable set, the
    // folder stays for a look at its logs and settings.
    m_a11y.reset();
    m_launcher.killAll();
    if (!m_work.empty() && !std::getenv("BREVONIX_KEEP_PROGRAM_TEST"))
        std::system(("rm -rf '" + m_work + "'").c_str());
}

// Runs a command to its end with standard output and standard error in one text. Gives the exit
// status, or -1 when the command could not be started, was ended by a signal or had to be killed.
// The child inherits this process's environment, so the DISPLAY and PULSE_SERVER that
// startDesktop() sets reach tools such as xdotool and pactl.
int ProgramSession::run(const std::vector<std::string> &argv, std::string *output, int timeoutMs)
{
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    // The argument array must end with a null pointer. The other entries point into argv, which
    // outlives the spawn call.
    args.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the writing end has to go: while it is open, the read loop below would
    // never see the end of the output.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return -1;
    }
    std::string text;
    char buf[4096];
    // The pipe is emptied before the wait for the exit. A child that writes more than the pipe
    // holds would otherwise block in its write and never end.
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        text.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    const bool ended = waitUntil(timeoutMs, [&] { return waitpid(pid, &status, WNOHANG) == pid; }, 10);
    if (!ended) {
        kill(pid, SIGKILL);
        // Collects the killed child too, so that no zombie process is left behind.
        waitpid(pid, &status, 0);
    }
    if (output)
        *output = text;
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts the display, the message bus, the window manager and the sound server, in that order.
// Each address goes into a member for the later steps: m_display, m_bus and m_pulse.
std::string ProgramSession::startDesktop(const QSize &screen)
{
    m_screen = screen;
    std::string error;
    // A display number of the session's own, reached through its socket in
    // /tmp/.X11-unix only. The sessions of other network namespaces each
    // find the low numbers free in their own abstract socket space and take
    // them (the last one replacing the file in /tmp/.X11-unix), so that file
    // is trusted only for a number nobody else asks for: a high one, which
    // fails at once when it is taken. Programs in a namespace of their own
    // (the demo's) reach the display through that file.
    const int first = 500 + int(getpid() % 4000);
    // Process id 12345 gives 500 + 345 = 845, so the numbers 845 to 884 are tried. The loop ends
    // as soon as m_display is set.
    for (int n = first; n < first + 40 && m_display.empty(); ++n) {
        // With -displayfd 1 the server prints its number on standard output once it accepts
        // clients, which is the sign waited for below. With -noreset it keeps its state when the
        // last client leaves; otherwise the property xprop sets on the root window would be gone
        // as soon as xprop ended.
        LaunchedProcess *x = m_launcher.start(
            {"Xvfb", "Xvfb",
             {":" + std::to_string(n), "-displayfd", "1", "-screen", "0",
              std::to_string(screen.width()) + "x" + std::to_string(screen.height()) + "x24", "-nolisten", "tcp",
              "-nolisten", "local", "-noreset"},
             {}, ""},
            &error);
        CHECK(x, "Xvfb: " + error);
        const std::string ready = std::to_string(n) + "\n";
        // Ends on either outcome: the number was printed, or the server quit, which means this
        // number cannot be had. The running() test after it tells the two apart.
        CHECK(waitUntil(15000, [&] { return x->output().find(ready) != std::string::npos || !x->running(); }),
              "the virtual display did not start:\n" + x->output());
        if (x->running())
            m_display = ":" + std::to_string(n);
    }
    CHECK(!m_display.empty(), "no free display number from " + std::to_string(first));
    setenv("DISPLAY", m_display.c_str(), 1);

    // The accessibility bus (the toolkit also finds it on the root window).
    const std::string busPath = m_work + "/bus";
    // One bus serves both purposes: programEnv() gives it to the program as its session bus, and
    // elements() connects to it to read the accessibility tree.
    m_bus = "unix:path=" + busPath;
    CHECK(m_launcher.start({"dbus-daemon", "dbus-daemon",
                            {"--session", "--nofork", "--nopidfile", "--address=" + m_bus, "--print-address=1"},
                            {}, "unix:path="},
                           &error),
          "dbus-daemon: " + error);
    CHECK(run({"xprop", "-root", "-f", "AT_SPI_BUS", "8s", "-set", "AT_SPI_BUS", m_bus}) == 0, "xprop failed");

    error = startWindowManager(true);
    CHECK(error.empty(), error);

    // The sound server, with its devices.
    const std::string pulseDir = m_work + "/pulse";
    m_pulse = "unix:" + pulseDir + "/native";
    // With -n the server loads no default script and so touches no real sound device; it has just
    // the modules named here and added below. The idle time of -1 keeps it alive while nobody is
    // connected.
    CHECK(m_launcher.start({"pulseaudio", "pulseaudio",
                            {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--disable-shm=yes",
                             "--use-pid-file=no", "--log-target=file:" + m_work + "/pulse.log",
                             "--load=module-native-protocol-unix auth-anonymous=1 socket=" + pulseDir + "/native"},
                            {{"XDG_RUNTIME_DIR", pulseDir}, {"HOME", m_work + "/home"}, {"PULSE_STATE_PATH", pulseDir}},
                            ""},
                           &error),
          "pulseaudio: " + error);
    setenv("PULSE_SERVER", m_pulse.c_str(), 1);
    // The server's log goes to a file, so its output does not tell when it is ready. It is asked
    // until it answers.
    CHECK(waitUntil(15000, [] { return run({"pactl", "info"}) == 0; }), "the sound server did not start");
    // The default devices set below are among these sinks, so the sinks must exist first.
    for (const char *sink : kSinks)
        CHECK(run({"pactl", "load-module", "module-null-sink", std::string("sink_name=") + sink, "rate=16000",
                   "channels=1"}) == 0,
              std::string("cannot make the sink ") + sink);
    CHECK(run({"pactl", "set-default-sink", "you_ear"}) == 0 && run({"pactl", "set-default-source", "you_mic.monitor"}) == 0,
          "cannot set the default devices");
    return "";
}

namespace {
// The window that announces the running window manager (None before one runs).
Window windowManagerCheck(Display *dpy)
{
    const Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    Window w = None;
    // Xlib hands over properties of format 32 as an array of long, whatever the size of a long is,
    // so the cast to Window, an unsigned long, fits. Type, count and format come from the server,
    // and a property that is absent gives a count of 0.
    if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                           &data)
            == Success
        && data && count == 1 && format == 32)
        w = *reinterpret_cast<Window *>(data);
    // Xlib may allocate the buffer even when the property is empty or does not fit, so it is freed
    // on every path.
    if (data)
        XFree(data);
    return w;
}
} // namespace

// Starts the window manager, or replaces a running one, with or without a system tray. It returns
// only once the manager has announced itself and the tray is present or absent as asked.
std::string ProgramSession::startWindowManager(bool tray)
{
    Display *dpy = XOpenDisplay(m_display.c_str());
    CHECK(dpy, "cannot open " + m_display);
    const Atom selection = XInternAtom(dpy, "_NET_SYSTEM_TRAY_S0", False);
    if (m_windowManager) {
        // Has to be read before the kill, since afterwards the owner may already be gone.
        const bool hadTray = XGetSelectionOwner(dpy, selection) != None;
        m_windowManager->kill();
        // The ended manager's announcement stays on the root window.
        XDeleteProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False));
        // Pushes the deletion to the server now. Left in the buffer, it could arrive after the new
        // manager's announcement and wipe that instead.
        XSync(dpy, False);
        // The server lets go of an ended client a while after its end; until
        // then a new manager finds the root window taken and quits. Its tray
        // goes in the same step.
        if (hadTray)
            waitUntil(20000, [&] { return XGetSelectionOwner(dpy, selection) == None; });
    }
    // fluxbox keeps its settings in HOME; without the tray among the
    // toolbar's tools no system tray is offered.
    std::string home = m_work + "/home";
    // The variant without a tray gets a home folder of its own, so the settings written here do
    // not affect a later start with the tray.
    if (!tray) {
        home = m_work + "/home-notray";
        QDir().mkpath(QString::fromStdString(home + "/.fluxbox"));
        std::ofstream(home + "/.fluxbox/init")
            << "session.screen0.toolbar.tools: prevworkspace, workspacename, nextworkspace, clock, iconbar\n";
    }
    // It sets the wallpaper at start through fbsetbg, which opens a message
    // window over the screen where no wallpaper setter is installed: a
    // silent stand-in takes its place.
    const std::string bin = m_work + "/bin";
    QDir().mkpath(QString::fromStdString(bin));
    std::ofstream(bin + "/fbsetbg") << "#!/bin/sh\nexit 0\n";
    chmod((bin + "/fbsetbg").c_str(), 0755);
    std::string error;
    bool up = false;
    // A manager that met the root window still taken ends at once; it is
    // started again.
    for (int attempt = 0; attempt < 3 && !up; ++attempt) {
        m_windowManager = m_launcher.start(
            {"fluxbox", "fluxbox", {}, {{"HOME", home}, {"PATH", bin + ":" + std::getenv("PATH")}}, ""}, &error);
        // The wait also ends when the manager quits, so a failed start costs no full timeout. The
        // second running() tells success from that early end.
        up = m_windowManager && waitUntil(20000, [&] {
                 return !m_windowManager->running()
                     || (windowManagerCheck(dpy) != None && (XGetSelectionOwner(dpy, selection) != None) == tray);
             }) && m_windowManager->running();
        // One that runs but never came up is not started twice.
        if (!m_windowManager || m_windowManager->running())
            break;
    }
    XCloseDisplay(dpy);
    CHECK(m_windowManager, "fluxbox: " + error);
    CHECK(up, tray ? "no system tray on the display" : "the window manager does not come up without its tray");
    return "";
}

LaunchedProcess *ProgramSession::start(const LaunchSpec &spec, std::string *error)
{
    return m_launcher.start(spec, error);
}

// Writes the accounts to a JSON file for the directory server, starts it, learns its port and then
// starts the conference server. It must come before writeSettings(), which puts the port into the
// program's settings.
std::string ProgramSession::startServers(const std::vector<Account> &accounts)
{
    std::ostringstream json;
    json << "[";
    for (size_t i = 0; i < accounts.size(); ++i) {
        const Account &a = accounts[i];
        // moderator is written as a bare number and the texts as quoted strings. The separators
        // are put before each entry but the first, so no comma is left at the end.
        json << (i ? ",\n" : "") << "{\"email\": " << jsonText(a.email) << ", \"name\": " << jsonText(a.name)
             << ", \"password\": " << jsonText(a.password) << ", \"moderator\": " << a.moderator
             << ", \"usl\": \"127.0.0.1\", \"online\": 1, \"contacts\": [";
        for (size_t c = 0; c < a.contacts.size(); ++c)
            json << (c ? ", " : "") << jsonText(a.contacts[c]);
        json << "]}";
    }
    json << "]\n";
    const std::string file = m_work + "/accounts.json";
    std::ofstream(file) << json.str();
    std::string error;
    // Port 0 lets the system choose a free port, so several sessions can run side by side. The
    // server prints the one it got.
    m_directory = m_launcher.start({"dirserver", "python3",
                                    {std::string(BREVONIX_SOURCE_DIR) + "/tools/dirserver/dirserver.py", "--port", "0",
                                     "--accounts", file},
                                    {}, "PORT "},
                                   &error);
    CHECK(m_directory, "directory server: " + error);
    static const std::regex port("PORT ([0-9]+)");
    std::smatch m;
    // The match below keeps iterators into this string, so it must be a named copy that lives
    // until the port has been read.
    const std::string out = m_directory->output();
    CHECK(std::regex_search(out, m, port), "no port from the directory server");
    m_directoryPort = std::stoi(m[1].str());

    // The key file is the same one that startMember() and programEnv() pass on, so the three
    // processes work with one key.
    LaunchSpec server{"confserver", std::string(BREVONIX_BINARY_DIR) + "/tools/confserver/confserver",
                      {"--bind", kLoopback, "--key-file", keyFile()}, {}, "\"event\":\"ready\""};
    server.withInput = true;
    m_server = m_launcher.start(server, &error);
    CHECK(m_server, "conference server: " + error);
    return "";
}

std::string ProgramSession::startDesktopAndServers(const std::vector<Account> &accounts, const QSize &screen)
{
    const std::string error = startDesktop(screen);
    return error.empty() ? startServers(accounts) : error;
}

// Starts the other participant as a console client that reports what happens to it in its output,
// where the session steps look for it. Its port 7000 differs from the 6000 in the program's
// settings, as both run on the same machine. Extra arguments go after the standard ones.
LaunchedProcess *ProgramSession::startMember(const std::string &conferenceName, const std::vector<std::string> &extra,
                                             std::string *error)
{
    LaunchSpec spec{"member",
                    std::string(BREVONIX_BINARY_DIR) + "/tools/brevoclient/brevoclient",
                    {"--server", kLoopback, "--name", conferenceName, "--ip-port", "7000"},
                    {{"BREVONIX_PAYLOAD_KEY_FILE", keyFile()}, {"HOME", m_work + "/home"}},
                    "event event_server_connection 1"};
    spec.args.insert(spec.args.end(), extra.begin(), extra.end());
    spec.withInput = true;
    return m_launcher.start(spec, error);
}

// Prepares a start with the login already filled in. The settings take the password as the
// hexadecimal MD5 digest, 32 characters long, and the digest must belong to the first account of
// youAndMember().
std::string ProgramSession::writeSavedLogin()
{
    const QByteArray digest = QCryptographicHash::hash("secret", QCryptographicHash::Md5).toHex();
    return writeSettings({{"Email", "you@example.org"}, {"Password", digest.toStdString()}});
}

// Replaces the whole settings file: values given here win over the standard ones, and nothing from
// an earlier call survives. The folder lies under the data folder that programEnv() names in
// XDG_DATA_HOME. To be called after startServers() and before startProgram().
std::string ProgramSession::writeSettings(const std::map<std::string, std::string> &values)
{
    const QString folder = QString::fromStdString(m_work + "/data/Korvan GmbH/Brevonix");
    CHECK(QDir().mkpath(folder), "cannot make the settings folder");
    QSettings ini(folder + "/Brevonix.ini", QSettings::IniFormat);
    ini.clear();
    std::map<std::string, std::string> all = {
        {"Database Url", "http://127.0.0.1:" + std::to_string(m_directoryPort) + "/"},
        {"Save Dir", saveDir()},
        {"use IE ProxySettings", "0"},
        {"IP Port", "6000"}};
    // A given "IP Port" of 6100 overwrites the 6000 above, while names not in the list are added.
    for (const auto &v : values)
        all[v.first] = v.second;
    for (const auto &v : all)
        ini.setValue(QString::fromStdString(v.first), QString::fromStdString(v.second));
    // QSettings writes late. Syncing here puts the file on the disk before the program starts and
    // makes status() tell how the writing went.
    ini.sync();
    CHECK(ini.status() == QSettings::NoError, "cannot write the settings");
    return "";
}

// Keeps the program inside the session's folder and on its own servers. The accessibility switch
// makes Qt export its tree although no screen reader has announced itself, and the empty proxy
// variables let the program reach the local directory server directly. Extra variables of the
// session come last.
std::vector<std::pair<std::string, std::string>> ProgramSession::programEnv() const
{
    std::vector<std::pair<std::string, std::string>> env = {{"HOME", m_work + "/home"},
            {"XDG_DATA_HOME", m_work + "/data"},
            {"XDG_CONFIG_HOME", m_work + "/config"},
            {"XDG_CACHE_HOME", m_work + "/cache"},
            // The single-instance lock and channel live in the temporary folder.
            {"TMPDIR", m_work + "/tmp"},
            {"XDG_RUNTIME_DIR", m_work + "/runtime"},
            {"BREVONIX_PAYLOAD_KEY_FILE", keyFile()},
            {"QT_QPA_PLATFORM", "xcb"},
            {"DBUS_SESSION_BUS_ADDRESS", m_bus},
            {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"},
            {"PULSE_SERVER", m_pulse},
            {"http_proxy", ""},
            {"https_proxy", ""},
            {"HTTP_PROXY", ""},
            {"HTTPS_PROXY", ""}};
    for (const auto &v : m_extraEnv)
        env.emplace_back(v.first, v.second);
    return env;
}

LaunchedProcess *ProgramSession::startProgram(const std::vector<std::string> &args, std::string *error)
{
    // The old client holds the bus name of the previous process. Without this, elements() would go
    // on asking a connection that is gone.
    m_a11y.reset();
    m_program = m_launcher.start({"Brevonix", std::string(BREVONIX_BINARY_DIR) + "/Brevonix", args, programEnv(),
                                  "application did finish launching", 30000},
                                 error);
    return m_program;
}

// Starts a second copy beside the first and gives its exit code, or -1 if it could not be started.
// The shared environment leads it to the same temporary folder and so to the first copy's lock.
// m_program is left alone, so elements() still describes the first copy.
int ProgramSession::startAgain(const std::vector<std::string> &args, int timeoutMs)
{
    LaunchedProcess *p = m_launcher.start(
        {"Brevonix (again)", std::string(BREVONIX_BINARY_DIR) + "/Brevonix", args, programEnv(), ""});
    return p ? p->waitExit(timeoutMs) : -1;
}

std::string ProgramSession::qmlWarnings() const
{
    // The namespace is needed: inside the class the plain name would mean this method itself.
    return m_program ? testsupport::qmlWarnings(m_program->output()) : std::string();
}

// ---- accessibility ---------------------------------------------------------------

std::vector<Element> ProgramSession::elements()
{
    std::vector<Element> out;
    if (!m_program || !m_program->running())
        return out;
    if (!m_a11y) {
        auto a = std::make_unique<Accessibility>();
        a->bus = QDBusConnection::connectToBus(QString::fromStdString(m_bus), QStringLiteral("programtest-a11y"));
        if (!a->bus.isConnected())
            return out;
        // Kept only once connected, so a failed attempt is made again at the next call.
        m_a11y = std::move(a);
    }
    if (!m_a11y->find(m_program->pid()))
        return out;
    m_a11y->walk(QStringLiteral("/org/a11y/atspi/accessible/root"), 0, &out);
    return out;
}

// One line for each element, such as "Call" role 43 at 10,20 80x24, meant for the messages of
// failed steps.
std::string ProgramSession::describeElements()
{
    std::ostringstream text;
    for (const Element &e : elements())
        text << '"' << e.name << "\" role " << e.role << " at " << e.rect.x() << "," << e.rect.y() << " "
             << e.rect.width() << "x" << e.rect.height() << "\n";
    return text.str();
}

// Waits for the first element in tree order whose name matches and, when a rectangle is asked for,
// until it has stopped moving. The match sees names only, so of several equal ones the first is
// taken.
bool ProgramSession::waitFor(const std::function<bool(const std::string &)> &match, QRect *rect, int timeoutMs)
{
    const auto find = [&](QRect *at) {
        for (const Element &e : elements())
            if (match(e.name)) {
                if (at)
                    *at = e.rect;
                return true;
            }
        return false;
    };
    if (!waitUntil(timeoutMs, [&] { return find(rect); }, 200))
        return false;
    // An element that just showed may still be moving (lists and icons
    // open with a short animation, longer on a loaded machine): its place
    // is taken once two reads agree.
    for (int i = 0; rect && i < 30; ++i) {
        // At most thirty reads, about three seconds of pauses. An element that vanishes meanwhile,
        // or one that never comes to rest, leaves its last known place, and the result is still
        // true because it did show.
        pause(100);
        QRect now;
        if (!find(&now) || now == *rect)
            break;
        *rect = now;
    }
    return true;
}

bool ProgramSession::waitFor(const std::string &name, QRect *rect, int timeoutMs)
{
    return waitFor([&](const std::string &n) { return n == name; }, rect, timeoutMs);
}

// Looks at exact names. An empty list counts as gone too, so this also returns true once the
// program has ended.
bool ProgramSession::waitGone(const std::string &name, int timeoutMs)
{
    return waitUntil(
        timeoutMs,
        [&] {
            for (const Element &e : elements())
                if (e.name == name)
                    return false;
            return true;
        },
        200);
}

// ---- input -------------------------------------------------------------------------

bool ProgramSession::hover(const QRect &rect)
{
    // The middle of a rectangle at 100,200 with size 40x20 is 119,209, since QRect counts its last
    // column and row as 139 and 219.
    const QPoint c = rect.center();
    // A move with --sync to where the pointer already is waits for a motion
    // that never comes.
    std::string at;
    // The line break after the Y value belongs to the pattern: without it, a pointer at 2095 would
    // pass for one at 209.
    const bool there = run({"xdotool", "getmouselocation", "--shell"}, &at) == 0
                       && at.find("X=" + std::to_string(c.x()) + "\nY=" + std::to_string(c.y()) + "\n") != std::string::npos;
    return there || run({"xdotool", "mousemove", "--sync", std::to_string(c.x()), std::to_string(c.y())}) == 0;
}

// Buttons follow the X numbering, 1 for left and 3 for right. A repeat of 2 comes 80 ms apart,
// close enough for a double click.
bool ProgramSession::click(const QRect &rect, int button, int repeat)
{
    return hover(rect)
           && run({"xdotool", "click", "--repeat", std::to_string(repeat), "--delay", "80", std::to_string(button)}) == 0;
}

std::string ProgramSession::clickOn(const std::string &name, int timeoutMs)
{
    QRect r;
    // waitFor() hands over a place that has settled, so the click does not land where the element
    // was during its animation.
    CHECK(waitFor(name, &r, timeoutMs), "no \"" + name + "\" shows; what shows:\n" + describeElements());
    CHECK(click(r), "cannot click \"" + name + "\"");
    return "";
}

// The characters go to whatever has the keyboard focus, so click a field or call focusWindow()
// first. The same holds for key(), which takes key names such as Return.
bool ProgramSession::type(const std::string &text)
{
    return run({"xdotool", "type", "--delay", "40", text}) == 0;
}

bool ProgramSession::key(const std::string &keys)
{
    return run({"xdotool", "key", "--delay", "60", keys}) == 0;
}

namespace {
// Reads lines of the form WIDTH=800 into a map. When the window has closed since it was listed,
// the result is a null rectangle, which the callers sort out through iconSized().
QRect geometry(const std::string &id)
{
    std::string out;
    if (ProgramSession::run({"xdotool", "getwindowgeometry", "--shell", id}, &out) != 0)
        return QRect();
    std::map<std::string, int> v;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            v[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
    }
    return QRect(v["X"], v["Y"], v["WIDTH"], v["HEIGHT"]);
}

// The program's windows on the screen: the main window and, just as
// visible and with the same name, its icon in the system tray.
std::vector<std::pair<std::string, QRect>> programWindows(int pid)
{
    std::vector<std::pair<std::string, QRect>> windows;
    std::string out;
    // xdotool ends with a failure status when it finds no window, so that case gives an empty
    // list.
    if (ProgramSession::run({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid), "--name", "Brevonix"},
                            &out)
        != 0)
        return windows;
    std::istringstream lines(out);
    for (std::string id; std::getline(lines, id);)
        if (!id.empty())
            windows.emplace_back(id, geometry(id));
    return windows;
}

// A tray icon is at most this big; windows of the program are bigger.
bool iconSized(const QRect &r)
{
    // A null rectangle passes this test too. The searches for bigger windows thereby skip windows
    // that have just closed, and trayIcon() has to exclude them itself.
    return r.width() <= 64 && r.height() <= 64;
}

// Takes the largest window by area: a main window of 800x600 has 480000 pixels and wins over a
// menu of 300x400 with 120000. With no window the id is empty and the rectangle null.
std::pair<std::string, QRect> programWindow(int pid)
{
    std::pair<std::string, QRect> main;
    for (const auto &w : programWindows(pid))
        if (!iconSized(w.second) && w.second.width() * w.second.height() > main.second.width() * main.second.height())
            main = w;
    return main;
}
} // namespace

bool ProgramSession::focusWindow()
{
    if (!m_program)
        return false;
    std::string id;
    // The condition stores the id it finds, so the window that ended the wait is the one activated
    // below.
    if (!waitUntil(15000, [&] { return !(id = programWindow(m_program->pid()).first).empty(); }, 200))
        return false;
    return run({"xdotool", "windowactivate", "--sync", id}) == 0;
}

QRect ProgramSession::windowRect()
{
    return m_program ? programWindow(m_program->pid()).second : QRect();
}

namespace {
// A CARDINAL list property of a window (of the root window with 0).
std::vector<long> cardinals(const std::string &display, unsigned long window, const char *name)
{
    std::vector<long> out;
    Display *dpy = XOpenDisplay(display.c_str());
    if (!dpy)
        return out;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    // Reads at most 64 values. As with the other format 32 property, Xlib delivers each as a long,
    // even where that has 64 bits.
    if (XGetWindowProperty(dpy, window ? Window(window) : DefaultRootWindow(dpy), XInternAtom(dpy, name, False), 0,
                           64, False, XA_CARDINAL, &type, &format, &count, &after, &data)
            == Success
        && data && format == 32)
        out.assign(reinterpret_cast<long *>(data), reinterpret_cast<long *>(data) + count);
    if (data)
        XFree(data);
    XCloseDisplay(dpy);
    return out;
}
} // namespace

QRect ProgramSession::windowFrame()
{
    if (!m_program)
        return QRect();
    const auto main = programWindow(m_program->pid());
    if (main.first.empty())
        return QRect();
    // Id and rectangle come from the same lookup, so the extents belong to the window they are
    // added to. The property is set by the window manager; without it the bare window is the
    // result.
    const std::vector<long> e = cardinals(m_display, std::stoul(main.first), "_NET_FRAME_EXTENTS");
    if (e.size() != 4)
        return main.second;
    // The property lists left, right, top, bottom, but adjusted() takes left, top, right, bottom,
    // hence the order 0, 2, 1, 3. Extents of 1, 1, 20, 5 turn a window at 100,100 of 800x600 into
    // a frame at 99,80 of 802x625.
    return main.second.adjusted(int(-e[0]), int(-e[2]), int(e[1]), int(e[3]));
}

QRect ProgramSession::workArea()
{
    // The property holds four numbers for each desktop, and the first four belong to the first
    // one. Without a window manager that sets it, the whole screen counts.
    const std::vector<long> a = cardinals(m_display, 0, "_NET_WORKAREA");
    return a.size() >= 4 ? QRect(int(a[0]), int(a[1]), int(a[2]), int(a[3])) : QRect(QPoint(), m_screen);
}

// Whatever window of the program is neither the main one nor of icon size counts as the menu, so
// another open window, such as a dialog, would be reported as well. Null when there is none.
QRect ProgramSession::menu()
{
    if (!m_program)
        return QRect();
    const std::string main = programWindow(m_program->pid()).first;
    for (const auto &w : programWindows(m_program->pid()))
        if (w.first != main && !iconSized(w.second))
            return w.second;
    return QRect();
}

QRect ProgramSession::trayIcon()
{
    if (!m_program)
        return QRect();
    for (const auto &w : programWindows(m_program->pid()))
        if (iconSized(w.second) && !w.second.isEmpty())
            return w.second;
    return QRect();
}

// ---- pictures ------------------------------------------------------------------------

QImage ProgramSession::grabScreen()
{
    Display *dpy = XOpenDisplay(m_display.c_str());
    if (!dpy)
        return QImage();
    const int width = m_screen.width(), height = m_screen.height();
    // The size is the one startDesktop() gave the display. The area must lie inside the root
    // window, or the server refuses the request.
    XImage *x = XGetImage(dpy, DefaultRootWindow(dpy), 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    QImage image;
    if (x && x->bits_per_pixel == 32) {
        image = QImage(width, height, QImage::Format_RGB32);
        // Copied row by row, as the two images may pad their lines differently. Four bytes for
        // each pixel match Format_RGB32, which is why other depths are turned away above.
        for (int y = 0; y < height; ++y)
            std::memcpy(image.scanLine(y), x->data + size_t(y) * size_t(x->bytes_per_line), size_t(width) * 4);
    }
    if (x)
        XDestroyImage(x);
    XCloseDisplay(dpy);
    return image;
}

QImage ProgramSession::grabWindow()
{
    // Cut out of the screen, so anything lying over the window is in the picture too.
    const QRect r = windowRect();
    return r.isEmpty() ? QImage() : grabScreen().copy(r);
}

// ---- the member's picture ---------------------------------------------------------------

namespace {

// The box of the colourful pixels: the generated pattern is bright and
// saturated, the window around it grey.
QRect colourfulBox(const QImage &shot)
{
    std::vector<int> rows(size_t(shot.height())), cols(size_t(shot.width()));
    for (int y = 0; y < shot.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(shot.constScanLine(y));
        for (int x = 0; x < shot.width(); ++x) {
            const int r = qRed(line[x]), g = qGreen(line[x]), b = qBlue(line[x]);
            // The spread between the strongest and weakest channel tells colour from grey:
            // 200,120,40 has 160 and counts, while 130,128,125 has 5 and does not.
            if (std::max({r, g, b}) - std::min({r, g, b}) > 48) {
                ++rows[size_t(y)];
                ++cols[size_t(x)];
            }
        }
    }
    // The longest run of lines that are colourful enough: the picture, not
    // the coloured icons of the button column or a panel beside it.
    auto span = [](const std::vector<int> &v, int *first, int *last) {
        const int top = *std::max_element(v.begin(), v.end());
        *first = -1;
        int start = -1;
        // Runs one step past the end, so that a run reaching the last line is closed as well.
        for (int i = 0; i <= int(v.size()); ++i) {
            // A line counts from a quarter of the fullest one: with a maximum of 320 it needs 80
            // pixels. The test for top > 0 keeps a picture without any colour from being one long
            // run.
            const bool on = i < int(v.size()) && top > 0 && v[size_t(i)] * 4 >= top;
            if (on && start < 0)
                start = i;
            if (!on && start >= 0) {
                // Only a longer run replaces the one kept, so of two equal ones the first stays.
                if (*first < 0 || i - 1 - start > *last - *first) {
                    *first = start;
                    *last = i - 1;
                }
                start = -1;
            }
        }
    };
    int x0, x1 = 0, y0, y1 = 0;
    span(rows, &y0, &y1);
    span(cols, &x0, &x1);
    // Both ends are included, so the box must be at least 65 wide and 49 high. Anything smaller,
    // or no run at all, gives a null rectangle.
    if (x0 < 0 || y0 < 0 || x1 - x0 < 64 || y1 - y0 < 48)
        return QRect();
    return QRect(QPoint(x0, y0), QPoint(x1, y1));
}

// Correlation of two luma planes (1 the same picture up to brightness and contrast).
double correlation(const std::vector<double> &a, const std::vector<uint8_t> &b)
{
    double ma = 0, mb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        ma += a[i];
        mb += b[i];
    }
    ma /= double(a.size());
    mb /= double(a.size());
    double sab = 0, saa = 0, sbb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double da = a[i] - ma, db = double(b[i]) - mb;
        sab += da * db;
        saa += da * da;
        sbb += db * db;
    }
    // A plane of one single value has no variation; 0 is returned for it instead of dividing by
    // zero.
    return saa > 0 && sbb > 0 ? sab / std::sqrt(saa * sbb) : 0;
}

} // namespace

// Finds the generated picture in a screenshot and tells which of the numbers from first to last it
// shows. The found area is scaled to the original size and compared with each candidate in turn,
// so the time grows with the range. Without a colourful area the result stays as constructed; with
// one, the rectangle is set even if no number fits.
ShownPicture findMemberPicture(const QImage &shot, int width, int height, long firstNumber, long lastNumber)
{
    ShownPicture best;
    QRect box = colourfulBox(shot);
    if (box.isEmpty())
        return best;
    // The coded number's dark and bright blocks at the top are not colourful:
    // the top follows from the width and the picture's shape.
    box.setTop(box.bottom() + 1 - int(std::lround(double(box.width()) * height / width)));
    best.rect = box;
    const QImage scaled = shot.copy(box).scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    std::vector<double> luma(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(scaled.constScanLine(y));
        for (int x = 0; x < width; ++x)
            luma[size_t(y) * size_t(width) + size_t(x)] =
                0.299 * qRed(line[x]) + 0.587 * qGreen(line[x]) + 0.114 * qBlue(line[x]);
    }
    // Room for a full-size luma plane followed by two quarter-size colour planes: 320x240 needs
    // 115200 bytes, the first 76800 of them luma. Only that part is compared.
    std::vector<uint8_t> generated(size_t(width) * size_t(height) * 3 / 2);
    // Starts at 0 at the lowest, as the number is passed on unsigned.
    for (long n = std::max(0L, firstNumber); n <= lastNumber; ++n) {
        brevo::synthetic::picture(uint32_t(n), width, height, generated.data());
        generated.resize(size_t(width) * size_t(height) * 3 / 2);
        const std::vector<uint8_t> y(generated.begin(), generated.begin() + long(luma.size()));
        const double c = correlation(luma, y);
        // Strictly greater, so among equally good candidates the lowest number is kept.
        if (c > best.match) {
            best.match = c;
            best.number = n;
        }
    }
    return best;
}

// ---- steps of a session ----------------------------------------------------

std::string ProgramSession::callThroughContacts(const std::string &memberName, LaunchedProcess &member,
                                                const std::string &you)
{
    // This first step gets a longer time, since the program may still be signing in after its
    // start. If it fails, the program's own output is added to the message.
    std::string error = clickOn("Contacts", 30000);
    CHECK(error.empty(), error + "\n" + (m_program ? m_program->output() : std::string()));
    error = clickOn(memberName);
    CHECK(error.empty(), error);
    error = clickOn("Call");
    CHECK(error.empty(), error);
    // The call counts as made only when the member reports the new participant under this name,
    // not when the button was clicked.
    CHECK(member.waitForText("event_new_participant \"" + you + "\"", 30000),
          "the member was not called\n" + member.output());
    return "";
}

// Opens the chat, checks that the member's line shows and sends one back. It does not send
// theirLine itself: the caller must have the member send it.
std::string ProgramSession::chatBothWays(LaunchedProcess &member, const std::string &theirLine,
                                         const std::string &ownLine)
{
    QRect chat;
    // Only the start of the name is compared, so the button is found even when more text follows.
    CHECK(waitFor([](const std::string &n) { return n.rfind("Chat", 0) == 0; }, &chat), "no chat button");
    CHECK(click(chat), "cannot click the chat button");
    CHECK(waitFor(theirLine), "the member's chat line does not show; what shows:\n" + describeElements());
    const std::string error = clickOn("chatInput");
    CHECK(error.empty(), error);
    CHECK(type(ownLine) && key("Return"), "cannot type the chat line");
    // The quotes make sure that the whole line arrived and not just a part of a longer one.
    CHECK(member.waitForText("\"" + ownLine + "\"", 15000), "the typed chat line did not reach the member");
    return "";
}

std::string ProgramSession::shareDesktopAndStop(LaunchedProcess &member)
{
    std::string error = clickOn("App Share");
    CHECK(error.empty(), error);
    error = clickOn("Desktop");
    CHECK(error.empty(), error);
    error = clickOn("actionIcon");
    CHECK(error.empty(), error);
    // Waits until the share has really reached the member before it is stopped, so that the later
    // "hidden" message belongs to this share.
    CHECK(member.waitForText("event appshare picture", 30000), "the member sees no shared picture");
    // The list closed when the share began; the shared row offers the stop.
    error = clickOn("App Share");
    CHECK(error.empty(), error);
    // The icon that started the share also stops it. If it does not show soon by itself, the row
    // is clicked first to bring it up.
    if (!waitFor("actionIcon", nullptr, 3000)) {
        error = clickOn("Desktop");
        CHECK(error.empty(), error);
    }
    error = clickOn("actionIcon");
    CHECK(error.empty(), error);
    CHECK(member.waitForText("event appshare hidden", 15000), "the share did not end at the member");
    return "";
}

// ---- the program's console --------------------------------------------------

const char *const kCategoryPattern = "<<%{category}>> %{message} <</>>";

namespace {

// What the program's own code writes to the toolkit's default category.
const std::regex kOwnDefaultCategory(
    "(IN  |OUT ) QAudioFormat\\(.*"      // the audio devices' formats
    "|application did finish launching.*" // start-up
    "|handleMessage .*|CALLTO: .*");      // second starts and links

// What the program prints beside the toolkit's logging (standard output and
// standard error), by the code that prints it.
const std::regex kOwnPlainLine(
    "out: .*| in: .*|(in|out):[0-9]+|QtAudioOut needs resampling" // audio start-up
    "|ReInit_Codec\\(\\)(VEXA|-> VEXA)?"                            // video decoder sessions
    "|[0-9]+  [0-9]+  0"                                          // a decoder's rate request
    "|NEW_MAX_BANDWIDTH .*|source idle\\. resetting|tot: .*|Recovery [0-9]+->[0-9]+"
    "|new limit too small -> ignoring .*" // bandwidth statistics and rate requests
    "|Connecting to the usl server, attempt [0-9]+|Server link (up|lost)"); // the server session

// The speech library's notices; their causes lie in the speech path, which
// mends them on its own.
const std::regex kSpeechLibraryNotice(
    "warning: (The VAD has been replaced by a hack pending a complete rewrite"
    "|The echo canceller started acting funny and got slapped \\(reset\\)\\. It swears it will behave now\\.)");

// Messages of the categories "qml" and "brevonix.*" are accepted whatever they say. The default
// category is shared with foreign code, so there the whole message must fit a known form; as a dot
// matches no line break, a message of several lines does not pass.
bool ownCategory(const std::string &category, const std::string &message)
{
    if (category == "qml" || category.rfind("brevonix.", 0) == 0)
        return true;
    return category == "default" && std::regex_match(message, kOwnDefaultCategory);
}

} // namespace

// Returns the console lines that the program's own code does not account for; an empty result
// means there were none. A message with category qt.qpa.xcb, for instance, is returned whole with
// its marks, while the start-up notice in the default category is dropped.
std::string foreignConsoleLines(const std::string &output)
{
    // Must fit the log pattern kCategoryPattern, as must the end mark below. Output logged with
    // another pattern would be taken for plain lines.
    static const std::regex start("<<([^>]*)>> (.*)");
    std::string foreign;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (!std::regex_match(line, m, start)) {
            // Lines without a start mark did not come through the logging and are compared as a
            // whole with the known plain lines.
            if (!line.empty() && !std::regex_match(line, kOwnPlainLine) && !std::regex_match(line, kSpeechLibraryNotice))
                foreign += line + "\n";
            continue;
        }
        // A message runs to its end mark, over several lines when it has them.
        const std::string category = m[1].str();
        std::string message = m[2].str(), whole = line;
        static const std::string end = " <</>>";
        // The size test comes first because the subtraction would wrap around for a message
        // shorter than the mark. An empty message consists of the mark alone and ends here at
        // once.
        while (!(message.size() >= end.size() && message.compare(message.size() - end.size(), end.size(), end) == 0)
               && std::getline(lines, line)) {
            // The message is judged without its marks, while the copy in whole keeps them for the
            // report.
            message += "\n" + line;
            whole += "\n" + line;
        }
        if (message.size() >= end.size())
            message.erase(message.size() - end.size());
        if (!ownCategory(category, message))
            foreign += whole + "\n";
    }
    return foreign;
}

} // namespace programtest
