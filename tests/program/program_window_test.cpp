// The window as a new user meets it: its place on small and portrait
// screens, the end by a signal, registration at the directory typed in the
// login dialog, and in a call the sharing list, the own view of a shared
// desktop, the recording's pop-up, tool tips and the invitation.

#include "ProgramSession.h"

#include "tests/support/NetNamespace.h"
#include "tests/support/ProcessFixture.h"

#include <gtest/gtest.h>

#include <QSettings>

#include <chrono>
#include <cmath>
#include <csignal>
#include <thread>

using namespace programtest;
using testsupport::countOf;
using testsupport::waitForCount;

namespace {

std::string rectText(const QRect &r)
{
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x"
           + std::to_string(r.height());
}

// ---- the window on screens of several shapes

std::string windowOnScreen(const QSize &screen, bool smallerThanTheWindow)
{
    ProgramSession s;
    std::string error = s.startDesktopAndServers(youAndMember(), screen);
    CHECK(error.empty(), error);
    error = s.writeSettings({{"Email", "you@example.org"}});
    CHECK(error.empty(), error);
    LaunchedProcess *program = s.startProgram({}, &error);
    CHECK(program, error);
    CHECK(s.waitFor("Login Data", nullptr, 30000), "no login view\n" + program->output());
    // The window manager places the window and draws its frame; the program
    // fits the window again once it knows the frame.
    const QRect free = s.workArea();
    QRect frame;
    for (int i = 0; i < 100; ++i, pause(100))
        if (!(frame = s.windowFrame()).isEmpty() && frame != s.windowRect() && free.contains(frame))
            break;
    const QRect window = s.windowRect();
    CHECK(free.contains(frame), "the window " + rectText(frame) + " does not lie on the free area " + rectText(free));
    if (smallerThanTheWindow)
        CHECK(window.width() < 960 || window.height() < 640, "the window keeps 960x640: " + rectText(window));
    else
        CHECK(window.size() == QSize(960, 640), "the window is not 960x640: " + rectText(window));
    // The navigation column is on the screen: its first button can be seen.
    QRect column;
    CHECK(s.waitFor("Login Data", &column), "no login view");
    CHECK(free.contains(column), "the login view " + rectText(column) + " is off the free area");
    const std::string warnings = s.qmlWarnings();
    CHECK(warnings.empty(), "QML warnings:\n" + warnings);
    return "";
}

// ---- the end by a signal

std::string signalEndsAsQuitDoes(int signal)
{
    ProgramSession s;
    std::string error = s.startDesktopAndServers(youAndMember());
    CHECK(error.empty(), error);
    error = s.writeSavedLogin();
    CHECK(error.empty(), error);
    const char *const login = "\"action\":\"login\"";
    const char *const logOff = "\"action\":\"log-off\"";
    LaunchedProcess *program = s.startProgram({}, &error);
    CHECK(program, error);
    CHECK(waitForCount(*s.server(), login, 1, 30000), "the program does not log in\n" + program->output());
    CHECK(s.waitFor("Contacts", nullptr, 30000), "no conference view\n" + s.describeElements());
    const int logOffs = countOf(s.server()->output(), logOff);
    CHECK(::kill(program->pid(), signal) == 0, "cannot send the signal");
    const int code = program->waitExit(20000);
    CHECK(code == 0, "the program did not end as its quit does after signal " + std::to_string(signal)
                         + ": exit code " + std::to_string(code));
    CHECK(waitForCount(*s.server(), logOff, logOffs + 1, 5000), "no log-off at the conference server");
    CHECK(countOf(s.directory()->output(), "\"operation\": \"data_logout.php\"") == 1,
          "no log-off at the directory:\n" + s.directory()->output());

    // The next start is not refused as a second session.
    program = s.startProgram({}, &error);
    CHECK(program, error);
    CHECK(waitForCount(*s.server(), login, 2, 30000), "the next start does not log in\n" + program->output());
    CHECK(s.waitFor("Contacts", nullptr, 30000), "no conference view after the next start");
    pause(2000);
    CHECK(countOf(s.server()->output(), "login refused") == 0, "the next start was refused:\n" + s.server()->output());
    for (const Element &e : s.elements())
        CHECK(e.name.find("other PC") == std::string::npos, "the next start shows: " + e.name);
    CHECK(s.focusWindow() && s.key("alt+F4"), "cannot close the window");
    CHECK(program->waitExit(20000) == 0, "the program did not end after its window closed");
    return "";
}

// ---- registration

// Clicks the link of a rich text element: the middle of its blue letters
// (the rest of the line is grey).
std::string clickLinkIn(ProgramSession &s, const QRect &text)
{
    const QImage shot = s.grabScreen();
    shot.save(QString::fromStdString(s.work() + "/link.png"));
    QRect link;
    for (int y = text.top(); y <= text.bottom(); ++y)
        for (int x = text.left(); x <= text.right(); ++x) {
            const QRgb p = shot.pixel(x, y);
            if (qBlue(p) > 120 && qBlue(p) > qRed(p) + 40)
                link = link.united(QRect(x, y, 1, 1));
        }
    CHECK(!link.isEmpty(), "no link shows in " + rectText(text));
    CHECK(s.click(link), "cannot click the link");
    return "";
}

std::string registrationAtTheTypedDirectory()
{
    ProgramSession s;
    std::string error = s.startDesktopAndServers(youAndMember());
    CHECK(error.empty(), error);
    // The settings name a directory where nothing answers.
    const std::string typed = "http://127.0.0.1:" + std::to_string(s.directoryPort()) + "/";
    error = s.writeSettings({{"Database Url", "http://127.0.0.1:9/"}});
    CHECK(error.empty(), error);
    LaunchedProcess *program = s.startProgram({}, &error);
    CHECK(program, error);
    CHECK(s.waitFor("Login Data", nullptr, 30000), "no login view\n" + program->output());
    CHECK(s.focusWindow(), "the window does not take the focus");
    // E-mail and password, then the directory in the third field.
    CHECK(s.type("new@example.org") && s.key("Tab") && s.type("pw1234") && s.key("Tab") && s.key("ctrl+a")
              && s.type(typed),
          "cannot type");
    QRect line;
    CHECK(s.waitFor([](const std::string &n) { return n.find("Register") != std::string::npos; }, &line),
          "no registration line\n" + s.describeElements());
    error = clickLinkIn(s, line);
    CHECK(error.empty(), error);
    CHECK(s.waitFor("Please enter the data of your new account"),
          "the registration link does not open the account view\n" + s.describeElements());
    pause(300); // its e-mail field takes the focus
    CHECK(s.type("new@example.org") && s.key("Tab") && s.type("pw1234") && s.key("Tab") && s.type("Newcomer")
              && s.key("Return"),
          "cannot type the account");
    CHECK(waitForCount(*s.directory(), "\"operation\": \"data_create.php\"", 1, 15000),
          "the registration did not reach the directory typed in the login dialog\n" + program->output());
    CHECK(s.directory()->output().find("\"login_mail\": \"new@example.org\"") != std::string::npos,
          "the registration carries another address:\n" + s.directory()->output());
    // Later starts log in at that directory.
    const QSettings ini(QString::fromStdString(s.work() + "/data/Korvan GmbH/Brevonix/Brevonix.ini"),
                        QSettings::IniFormat);
    CHECK(ini.value(QStringLiteral("Database Url")).toString().toStdString() == typed,
          "the settings keep " + ini.value(QStringLiteral("Database Url")).toString().toStdString());
    const std::string warnings = s.qmlWarnings();
    CHECK(warnings.empty(), "QML warnings:\n" + warnings);
    return "";
}

// ---- in a call

double lumaSpread(const QImage &image, const QRect &r)
{
    double sum = 0, squares = 0;
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            const double l = 0.299 * qRed(p) + 0.587 * qGreen(p) + 0.114 * qBlue(p);
            sum += l;
            squares += l * l;
            ++n;
        }
    const double mean = sum / std::max(n, 1);
    return std::sqrt(std::max(0.0, squares / std::max(n, 1) - mean * mean));
}

// Shares a list entry of the sharing panel until the member sees it.
std::string shareEntry(ProgramSession &s, LaunchedProcess &member, const std::string &entry)
{
    const int pictures = countOf(member.output(), "event appshare picture");
    std::string error = s.clickOn("App Share");
    CHECK(error.empty(), error);
    error = s.clickOn(entry, 10000);
    CHECK(error.empty(), error + "\n(after the list refreshed)");
    error = s.clickOn("actionIcon");
    CHECK(error.empty(), error);
    CHECK(waitForCount(member, "event appshare picture", pictures + 1, 30000), "the member sees no shared " + entry);
    return "";
}

std::string stopSharing(ProgramSession &s, LaunchedProcess &member, const std::string &entry)
{
    const int hidden = countOf(member.output(), "event appshare hidden");
    std::string error = s.clickOn("App Share");
    CHECK(error.empty(), error);
    if (!s.waitFor("actionIcon", nullptr, 3000)) {
        error = s.clickOn(entry);
        CHECK(error.empty(), error);
    }
    error = s.clickOn("actionIcon");
    CHECK(error.empty(), error);
    CHECK(waitForCount(member, "event appshare hidden", hidden + 1, 15000), "the share did not end at the member");
    return "";
}

std::string inACall()
{
    ProgramSession s;
    std::string error = s.startDesktopAndServers(youAndMember());
    CHECK(error.empty(), error);
    LaunchedProcess *member = s.startMember(kMember, {"--answer", "accept"}, &error);
    CHECK(member, "member: " + error);
    // A window of a program that names no process (no _NET_WM_PID).
    CHECK(s.start({"xmessage", "xmessage", {"-geometry", "+700+500", "an older program"}, {}, ""}, &error),
          "xmessage: " + error);
    error = s.writeSavedLogin();
    CHECK(error.empty(), error);
    LaunchedProcess *program = s.startProgram({}, &error);
    CHECK(program, error);
    error = s.callThroughContacts("Demo Member", *member, kYou);
    CHECK(error.empty(), error);

    // The sharing list offers the window without a process id, and it can be shared.
    pause(6000); // the list is refreshed every 5 s
    error = shareEntry(s, *member, "Xmessage");
    CHECK(error.empty(), error);
    error = stopSharing(s, *member, "Xmessage");
    CHECK(error.empty(), error);

    // The own view of the shared desktop shows the program's window grey,
    // not the window (and in it the view again).
    error = shareEntry(s, *member, "Desktop");
    CHECK(error.empty(), error);
    QRect header;
    CHECK(s.waitFor("Application Sharing Data from You", &header, 15000), "no own view of the share");
    pause(3000);
    const QImage shot = s.grabScreen();
    // The picture under the header: from the pop-out button (20 and 8 before
    // the name) to the quality meter (6 and 20 after it), 8 below.
    const QRect window = s.windowRect(),
                picture(header.left() - 28, header.bottom() + 8, header.width() + 54, 0);
    // The window's place in the picture of the desktop.
    const double scale = double(picture.width()) / s.screenSize().width();
    const QRect inView(int(picture.left() + window.left() * scale), int(picture.top() + window.top() * scale),
                       int(window.width() * scale), int(window.height() * scale));
    const QRect middle = inView.adjusted(inView.width() / 5, inView.height() / 5, -inView.width() / 5,
                                         -inView.height() / 5);
    shot.copy(inView).save(QString::fromStdString(s.work() + "/own-view.png"));
    const double spread = lumaSpread(shot, middle);
    CHECK(spread < 8, "the own view shows the window itself (luma spread " + std::to_string(spread) + " in "
                          + rectText(middle) + ")");
    error = stopSharing(s, *member, "Desktop");
    CHECK(error.empty(), error);

    // Tool tips show on hover.
    error = s.clickOn("Conference");
    CHECK(error.empty(), error);
    QRect invite;
    CHECK(s.waitFor("send invitation", &invite), "no invitation icon\n" + s.describeElements());
    CHECK(s.hover(invite), "cannot move to the icon");
    bool shown = false;
    for (int i = 0; i < 30 && !shown; ++i, pause(100)) {
        int n = 0;
        for (const Element &e : s.elements())
            n += e.name == "send invitation";
        shown = n >= 2; // the icon and its tool tip
    }
    CHECK(shown, "no tool tip over the icon\n" + s.describeElements());

    // Without the directory's link the invitation says so.
    CHECK(s.click(invite), "cannot click the invitation icon");
    error = s.clickOn("Clipboard");
    CHECK(error.empty(), error);
    CHECK(s.waitFor("No invitation link"), "the invitation copies nothing without a word\n" + s.describeElements());
    CHECK(s.key("Return") && s.waitGone("No invitation link"), "the pop-up does not close");

    // The recording's pop-up closes without playing or opening anything.
    error = s.clickOn("record the conference");
    CHECK(error.empty(), error);
    pause(2000);
    error = s.clickOn("record the conference");
    CHECK(error.empty(), error);
    CHECK(s.waitFor("Record finish"), "no pop-up at the end of the recording");
    error = s.clickOn("close");
    CHECK(error.empty(), error);
    CHECK(s.waitGone("Record finish"), "the close sign does not close the pop-up");
    pause(2000);
    for (const Element &e : s.elements())
        CHECK(e.name.rfind("Video ", 0) != 0, "the recording plays: " + e.name);

    error = s.clickOn("hangupButton");
    CHECK(error.empty(), error);
    CHECK(s.focusWindow() && s.key("alt+F4"), "cannot close the window");
    CHECK(program->waitExit(20000) == 0, "the program did not end after its window closed");
    const std::string warnings = s.qmlWarnings();
    CHECK(warnings.empty(), "QML warnings:\n" + warnings);
    return "";
}

void expectSession(const std::function<std::string()> &session)
{
    const std::string result = testsupport::inNetworkNamespace(session);
    if (result.rfind("skip", 0) == 0)
        GTEST_SKIP() << result;
    EXPECT_EQ(result, "");
}

} // namespace

TEST(ProgramWindow, FitsAndLiesOnTheFreeAreaOfAScreenSmallerThanItKeepsItsSizeOnLargerOnes)
{
    struct Case {
        QSize screen;
        bool smaller;
    } cases[] = {{{800, 1280}, true}, {{1280, 800}, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.screen.width()) + "x" + std::to_string(c.screen.height()));
        expectSession([&c] { return windowOnScreen(c.screen, c.smaller); });
    }
}

TEST(ProgramWindow, SigtermAndSigintLogOffAsTheQuitDoes)
{
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        expectSession([signal] { return signalEndsAsQuitDoes(signal); });
    }
}

TEST(ProgramWindow, RegistrationGoesToTheDirectoryTypedInTheLoginDialog)
{
    expectSession(registrationAtTheTypedDirectory);
}

TEST(ProgramWindow, SharingListOwnViewToolTipInvitationAndRecordingPopUpInACall)
{
    expectSession(inACall);
}
