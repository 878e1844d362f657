#pragma once
// Tests of the real program as a user meets it: build/release/Brevonix on a
// display of the session's own (Xvfb with fluxbox, whose toolbar holds a
// system tray), with a PulseAudio server, an accessibility bus, the local
// directory and conference servers and a demo member (the headless client),
// driven by real input events (xdotool) at positions read from the
// accessibility tree. See README.md beside this file.
//
// A session lives inside testsupport::inNetworkNamespace (the program always
// reaches the conference server on its fixed ports), so its steps report
// failures as text, like the other process tests: "" is success.

#include "tests/support/Launcher.h"

#include <QImage>
#include <QRect>
#include <QSize>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace programtest {

using testsupport::LaunchedProcess;

// An account of the local directory server (always active).
struct Account {
    std::string email;
    std::string name;
    std::string password;
    std::vector<std::string> contacts; // e-mails
    int moderator = 1;
};

// The accounts most sessions use: you (a moderator) and the demo member,
// each in the other's contacts, with their call names.
extern const char *const kYou;
extern const char *const kMember;
std::vector<Account> youAndMember();
void pause(int ms);

// One showing element of the program's accessibility tree.
struct Element {
    std::string name;
    unsigned role = 0; // the accessibility role number
    QRect rect;        // on the screen
};

class ProgramSession
{
public:
    ProgramSession();
    ~ProgramSession(); // ends every process and removes the work folder
    ProgramSession(const ProgramSession &) = delete;
    ProgramSession &operator=(const ProgramSession &) = delete;

    const std::string &work() const { return m_work; }
    const std::string &keyFile() const { return m_key.path(); }
    // The folder of recordings and received files ("Save Dir").
    std::string saveDir() const { return m_work + "/files"; }

    // ---- the desktop and the servers
    // The display (1024x720 unless given, DISPLAY set for everything started
    // later), the window manager with its tray, the sound server (null sinks
    // you_ear, you_mic, member_ear, member_voice; the program's defaults are
    // you_*) and the accessibility bus.
    std::string startDesktop(const QSize &screen = QSize(1024, 720));
    const QSize &screenSize() const { return m_screen; }
    // The window manager (again), with or without its system tray.
    std::string startWindowManager(bool tray);
    // Another process of the session (a sound player, a recorder), ended
    // with it.
    LaunchedProcess *start(const testsupport::LaunchSpec &spec, std::string *error);
    // The directory server with these accounts and the conference server.
    std::string startServers(const std::vector<Account> &accounts);
    // Both, as most sessions begin.
    std::string startDesktopAndServers(const std::vector<Account> &accounts, const QSize &screen = QSize(1024, 720));
    int directoryPort() const { return m_directoryPort; }
    LaunchedProcess *directory() const { return m_directory; }
    LaunchedProcess *server() const { return m_server; }

    // ---- the demo member
    // brevoclient logged in as `conferenceName` ("Name/e-mail") with commands
    // on its standard input (LaunchedProcess::send); `extra` options follow
    // --server, --name, --ip-port.
    LaunchedProcess *startMember(const std::string &conferenceName, const std::vector<std::string> &extra,
                                 std::string *error);

    // ---- the program
    // Brevonix.ini before the start: the values given, over these defaults:
    // "Database Url" the local directory, "Save Dir" saveDir(), no proxy,
    // "IP Port" 6000.
    std::string writeSettings(const std::map<std::string, std::string> &values);
    // The settings of a user who logged in before as you.
    std::string writeSavedLogin();
    LaunchedProcess *startProgram(const std::vector<std::string> &args, std::string *error);
    LaunchedProcess *program() const { return m_program; }
    // A further start with these arguments (it hands them to the running
    // instance); its exit code, -1 when it did not end within timeoutMs.
    int startAgain(const std::vector<std::string> &args, int timeoutMs = 20000);
    // The environment the program runs with (for other starts, such as
    // through xdg-open), with what setProgramEnv added.
    std::vector<std::pair<std::string, std::string>> programEnv() const;
    // A further variable for the program's next starts.
    void setProgramEnv(const std::string &name, const std::string &value) { m_extraEnv[name] = value; }
    // QML warnings on the program's console so far ("" when none).
    std::string qmlWarnings() const;

    // ---- the accessibility tree (the program's elements that show)
    std::vector<Element> elements();
    // Waits for an element whose name matches; its rectangle into *rect.
    bool waitFor(const std::function<bool(const std::string &)> &match, QRect *rect, int timeoutMs = 15000);
    bool waitFor(const std::string &name, QRect *rect = nullptr, int timeoutMs = 15000);
    bool waitGone(const std::string &name, int timeoutMs = 15000);
    // The showing elements as text, one a line (for failure messages).
    std::string describeElements();

    // ---- input, as a user gives it (xdotool)
    bool click(const QRect &rect, int button = 1, int repeat = 1);
    // Moves the pointer to the rectangle's centre and leaves it there.
    bool hover(const QRect &rect);
    // Waits for the element and clicks its centre; "" or the failure.
    std::string clickOn(const std::string &name, int timeoutMs = 15000);
    bool type(const std::string &text);
    bool key(const std::string &keys); // xdotool key names, e.g. "Return", "alt+F4"
    // Raises and focuses the program's main window.
    bool focusWindow();
    // The program's main window on the screen (empty when not shown).
    QRect windowRect();
    // The same with the window manager's frame around it.
    QRect windowFrame();
    // The screen's free area, as the window manager announces it.
    QRect workArea();
    // The program's icon in the system tray (empty when none shows).
    QRect trayIcon();
    // A menu the program shows, such as the tray icon's (empty when none).
    QRect menu();

    // ---- steps of a session, as a user takes them
    // Calls `memberName` (a contact's name) through the contacts panel and
    // waits until `member` has you ("Name/e-mail") in its conference.
    std::string callThroughContacts(const std::string &memberName, LaunchedProcess &member, const std::string &you);
    // Chooses chat in the column, waits for `theirLine`, types `ownLine`
    // into the chat input and waits until `member` has it.
    std::string chatBothWays(LaunchedProcess &member, const std::string &theirLine, const std::string &ownLine);
    // Shares the desktop through the sharing panel until `member` sees it,
    // then stops the share until `member` has hidden it.
    std::string shareDesktopAndStop(LaunchedProcess &member);

    // ---- pictures
    QImage grabScreen();
    QImage grabWindow();

    // Runs a helper program to its end with DISPLAY set; its exit code.
    static int run(const std::vector<std::string> &argv, std::string *output = nullptr, int timeoutMs = 20000);

private:
    std::string m_work;
    testsupport::TestKeyFile m_key;
    testsupport::Launcher m_launcher;
    std::string m_display, m_bus, m_pulse;
    QSize m_screen{1024, 720};
    std::map<std::string, std::string> m_extraEnv;
    int m_directoryPort = 0;
    LaunchedProcess *m_directory = nullptr;
    LaunchedProcess *m_server = nullptr;
    LaunchedProcess *m_program = nullptr;
    LaunchedProcess *m_windowManager = nullptr;
    struct Accessibility;
    std::unique_ptr<Accessibility> m_a11y;
};

// ---- the program's console
// The message pattern that makes every line the toolkit logs carry its
// category: "<<category>> message <</>>", a message of several lines between
// the marks. Set as QT_MESSAGE_PATTERN for the program (setProgramEnv).
extern const char *const kCategoryPattern;

// The lines of a console (written under kCategoryPattern) that are none of
// the program's own: messages outside the program's logging categories (the
// QML documents' "qml" and the "brevonix.*" ones) other than the few lines
// its own code writes to the toolkit's default category, and lines beside the
// toolkit's logging that are not among the texts the program prints itself.
// "" when every line is the program's own.
std::string foreignConsoleLines(const std::string &output);

// The member's generated picture (width x height, as its camera makes it)
// where it shows in `shot`: the number among firstNumber..lastNumber whose
// picture the shown one matches best, and how well (the correlation of the
// luma, 1 for the same picture); number -1 when nothing colourful shows.
struct ShownPicture {
    long number = -1;
    double match = 0;
    QRect rect; // where it shows in the shot
};
ShownPicture findMemberPicture(const QImage &shot, int width, int height, long firstNumber, long lastNumber);

} // namespace programtest
