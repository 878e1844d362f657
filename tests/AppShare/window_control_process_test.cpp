// Two programs in a conference through the local directory and conference
// servers, each driven through its window with real input events (xdotool):
// the sharer, on the shared X display, shares a test window and grants the
// viewer control from its participant list, then withdraws it; the viewer,
// on an X display of its own, clicks and types into the shared picture. The
// test window sees the viewer's clicks and text only while control is
// granted, and the display's keyboard mapping is the same afterwards, though
// the text held a character no key has. Everything runs in a network
// namespace of its own (root only).

#include "tests/support/ProcessFixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSettings>

#include <gtest/gtest.h>

// After Qt and gtest: the X headers define macros such as None and Bool.
#include "tests/AppShare/TestXClient.h"

#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <thread>

using namespace testsupport;

namespace {

constexpr int kWaitMs = 30000;
constexpr int kDirectoryPort = 8088;
const std::string kAnn = "Ann Lee/ann@example.org";
const std::string kBob = "Bob Roe/bob@example.org";
// The shared window, beside the sharer's main window.
constexpr int kLeft = 1100, kTop = 200, kWidth = 240, kHeight = 160;

// The end of a console without the answers to the tests' questions, for a
// failure's text.
std::string tail(const std::string &output)
{
    std::string kept;
    for (size_t at = 0, end; at < output.size(); at = end + 1) {
        end = std::min(output.find('\n', at), output.size());
        const std::string l = output.substr(at, end - at);
        if (l.rfind("at ", 0) != 0 && l.rfind("front ", 0) != 0 && l.rfind("winid ", 0) != 0)
            kept += l + "\n";
    }
    return kept.size() > 3000 ? kept.substr(kept.size() - 3000) : kept;
}

std::string utf8(unsigned long codePoint)
{
    std::string out;
    if (codePoint < 0x80) {
        out += char(codePoint);
    } else if (codePoint < 0x800) {
        out += char(0xC0 | (codePoint >> 6));
        out += char(0x80 | (codePoint & 0x3F));
    }
    return out;
}

// The test window on the shared display, with a thread that reads its
// events as they come (keys with the mapping of their time) and notes each
// with the phase of the test it came in.
class TestWindow
{
public:
    enum Phase { kBeforeGrant, kGranted, kWithdrawn };

    TestWindow()
    {
        m_thread = std::thread([this] { loop(); });
        std::unique_lock<std::mutex> lock(m_mutex);
        m_ready.wait(lock, [this] { return m_started; });
    }
    ~TestWindow()
    {
        m_stop = true;
        m_thread.join();
    }
    bool ok() const { return m_window != 0; }
    Window window() const { return m_window; }
    pid_t pid() const { return m_app.pid; }
    void setPhase(Phase p) { m_phase = p; }

    std::string text(Phase p)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_text[p];
    }
    std::vector<std::pair<int, int>> clicks(Phase p)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_clicks[p];
    }

private:
    void loop()
    {
        TestXClient x;
        Display *d = x.display();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (x.ok())
                m_window = x.create(kLeft, kTop, kWidth, kHeight, m_app.pid, "Typist", 3);
            m_started = true;
        }
        m_ready.notify_all();
        while (!m_stop && m_window) {
            while (XPending(d)) {
                XEvent e;
                XNextEvent(d, &e);
                if (e.type == MappingNotify)
                    XRefreshKeyboardMapping(&e.xmapping);
                std::lock_guard<std::mutex> lock(m_mutex);
                if (e.type == KeyPress) {
                    char buf[8] = {};
                    KeySym sym = 0;
                    XLookupString(&e.xkey, buf, sizeof buf, &sym, nullptr);
                    if (sym >= 0x20 && sym < 0x100)
                        m_text[m_phase] += utf8(sym);
                } else if (e.type == ButtonPress && e.xbutton.button == 1) {
                    m_clicks[m_phase].push_back({e.xbutton.x, e.xbutton.y});
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    FakeApp m_app;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    bool m_started = false;
    Window m_window = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_phase{kBeforeGrant};
    std::string m_text[3];
    std::vector<std::pair<int, int>> m_clicks[3];
};

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool shown() const { return w > 0; }
};

// One of the programs, asked through its inspection channel and driven on
// its display with xdotool.
class Peer
{
public:
    Peer(LaunchedProcess *p, std::string display) : m_p(p), m_display(std::move(display)) {}

    // The answer line to `question`, which starts with `head`.
    std::string ask(const std::string &question, const std::string &head)
    {
        const int before = countOf(m_p->output(), "\n" + head);
        m_p->send(question + "\n");
        if (!waitForCount(*m_p, "\n" + head, before + 1, kWaitMs))
            return "";
        const std::string out = m_p->output();
        const size_t at = out.rfind("\n" + head);
        return out.substr(at + 1, out.find('\n', at + 1) - at - 1);
    }
    // The place of a shown item ("where" NAME FILTER), once it shows and
    // two reads agree: lists and icons open with a short animation, which a
    // loaded machine stretches, and a click at a place read during it misses.
    Rect waitFor(const std::string &name, const std::string &filter = "")
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        Rect last;
        do {
            std::istringstream in(ask("where " + name + (filter.empty() ? "" : " " + filter), "at " + name + " "));
            std::string at, n;
            Rect r;
            if (in >> at >> n >> r.x >> r.y >> r.w >> r.h && r.shown()) {
                if (r.x == last.x && r.y == last.y && r.w == last.w && r.h == last.h)
                    return r;
                last = r;
            } else {
                last = Rect();
            }
            usleep(100 * 1000);
        } while (std::chrono::steady_clock::now() < end);
        return last;
    }
    bool isShown(const std::string &name, const std::string &filter = "")
    {
        const std::string head = "at " + name + " ";
        return ask("where " + name + (filter.empty() ? "" : " " + filter), head) != head + "none";
    }
    bool front(const std::string &property, const std::string &value)
    {
        return ask("front " + property, "front " + property + " ") == "front " + property + " " + value;
    }
    // Clicks the item until `done` holds: a click that comes while the scene
    // still settles can be lost. Most of these items toggle (share, control),
    // so a click is tried again only long after the last one, when a loaded
    // machine has surely carried it out. False when it never holds.
    template <class Done>
    bool clickUntil(const std::string &name, const std::string &filter, Done done)
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!click(waitFor(name, filter)))
                return false;
            for (int i = 0; i < 150; ++i) {
                if (done())
                    return true;
                usleep(100 * 1000);
            }
        }
        return false;
    }
    bool xdotool(const std::string &args)
    {
        return std::system(("DISPLAY=" + m_display + " xdotool " + args + " >/dev/null 2>&1").c_str()) == 0;
    }
    // A click at (fx, fy) of the item's width and height.
    bool click(const Rect &r, double fx = 0.5, double fy = 0.5)
    {
        if (!r.shown())
            return false;
        const std::string x = std::to_string(r.x + int(r.w * fx)), y = std::to_string(r.y + int(r.h * fy));
        // A move with --sync to where the pointer already is (a click tried
        // again) waits for a motion that never comes.
        return (pointerAt(x, y) || xdotool("mousemove --sync " + x + " " + y)) && xdotool("click 1");
    }
    bool pointerAt(const std::string &x, const std::string &y) const
    {
        std::FILE *p = popen(("DISPLAY=" + m_display + " xdotool getmouselocation --shell 2>/dev/null").c_str(), "r");
        if (!p)
            return false;
        std::string at;
        char buf[256];
        while (std::fgets(buf, sizeof buf, p))
            at += buf;
        pclose(p);
        return at.find("X=" + x + "\nY=" + y + "\n") != std::string::npos;
    }
    std::string output() const { return m_p->output(); }

private:
    LaunchedProcess *m_p;
    std::string m_display;
};

class WindowControl : public ServerProcessTest
{
protected:
    WindowControl() : ServerProcessTest("tests/AppShare/windowpeer", "application did finish launching") {}

    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs an X display to share";
        if (std::system("command -v xdotool >/dev/null && command -v Xvfb >/dev/null") != 0)
            GTEST_SKIP() << "needs xdotool and Xvfb";
        ServerProcessTest::SetUp();
    }

    // The settings of a user who logged in before, in a home of its own.
    std::string home(const std::string &user, int ipPort, bool autoAccept)
    {
        const std::string h = work + "/" + user;
        const QString folder = QString::fromStdString(h) + "/share/Korvan GmbH/Brevonix";
        QDir().mkpath(folder);
        // Also the runtime folder, which is the user's own only when closed to others.
        QFile::setPermissions(QString::fromStdString(h), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QSettings ini(folder + "/Brevonix.ini", QSettings::IniFormat);
        ini.setValue("Email", QString::fromStdString(user) + "@example.org");
        ini.setValue("Password", QString::fromLatin1(QCryptographicHash::hash("pw", QCryptographicHash::Md5).toHex()));
        ini.setValue("Database Url", QStringLiteral("http://127.0.0.1:%1/").arg(kDirectoryPort));
        ini.setValue("use IE ProxySettings", 0);
        ini.setValue("IP Port", ipPort);
        ini.setValue("Auto Accept Calls", autoAccept ? 1 : 0);
        ini.sync();
        return h;
    }

    LaunchSpec program(const std::string &name, const std::string &h, const std::string &display,
                       std::vector<std::string> args) const
    {
        LaunchSpec spec{name, client, std::move(args), programEnvironment(h), "application did finish launching",
                        kWaitMs, true};
        spec.env.insert(spec.env.end(), {{"DISPLAY", display},
                                         {"QT_QPA_PLATFORM", "xcb"},
                                         {"QT_QUICK_BACKEND", "software"},
                                         {"http_proxy", ""},
                                         {"HTTP_PROXY", ""}});
        return spec;
    }

    std::string scenario();
};

std::string WindowControl::scenario()
{
    Launcher launcher;
    std::string error;
    TestWindow typist;
    CHECK(typist.ok(), "skip needs an X display of depth 24");
    Display *dpy = XOpenDisplay(nullptr);
    CHECK(dpy, "no display");
    const std::vector<KeySym> mappingBefore = TestXClient::keyboardMapping(dpy);
    CHECK(XKeysymToKeycode(dpy, XK_eacute) == 0, "skip the display's keyboard has a key for é");

    // The viewer's display of its own. Without -noreset it would reset when
    // the test's own connection (its only client yet) closes, and with it
    // the key for é set below.
    LaunchedProcess *xvfb = launcher.start(
        {"Xvfb", "Xvfb", {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"}, {}, ""},
        &error);
    CHECK(xvfb, error);
    std::string viewerDisplay;
    for (int i = 0; i < 300 && viewerDisplay.empty(); ++i) {
        // The number comes as a line of its own once the server is ready.
        const std::string out = xvfb->output();
        for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
            const std::string l = out.substr(at, end - at);
            if (!l.empty() && l.find_first_not_of("0123456789") == std::string::npos)
                viewerDisplay = ":" + l;
        }
        usleep(20 * 1000);
    }
    CHECK(!viewerDisplay.empty(), "no private display\n" + tail(xvfb->output()));
    // The viewer's keyboard has a key for é (the test types it there;
    // lending a key for it would race with the viewer reading its keys).
    Display *viewerDpy = XOpenDisplay(viewerDisplay.c_str());
    CHECK(viewerDpy, "cannot open " + viewerDisplay);
    int minCode = 0, maxCode = 0, per = 0;
    XDisplayKeycodes(viewerDpy, &minCode, &maxCode);
    KeySym *map = XGetKeyboardMapping(viewerDpy, KeyCode(minCode), maxCode - minCode + 1, &per);
    int free = maxCode;
    while (free > minCode && map[(free - minCode) * per] != NoSymbol)
        --free;
    XFree(map);
    KeySym eacute[2] = {XK_eacute, XK_Eacute};
    XChangeKeyboardMapping(viewerDpy, free, 2, eacute, 1);
    XCloseDisplay(viewerDpy);

    const std::string accounts = work + "/accounts.json";
    std::ofstream(accounts) << R"([{"email": "ann@example.org", "name": "Ann Lee", "password": "pw",)"
                            << R"( "moderator": 4, "usl": "127.0.0.1"},)"
                            << R"( {"email": "bob@example.org", "name": "Bob Roe", "password": "pw",)"
                            << R"( "moderator": 1, "usl": "127.0.0.1"}])";
    CHECK(launcher.start({"dirserver",
                          "python3",
                          {std::string(BREVONIX_SOURCE_DIR) + "/tools/dirserver/dirserver.py", "--port",
                           std::to_string(kDirectoryPort), "--accounts", accounts},
                          {},
                          "PORT "},
                         &error),
          error);
    CHECK(startServer(launcher, &error), error);

    LaunchedProcess *bobProcess =
        launcher.start(program("Bob", home("bob", 7000, true), viewerDisplay, {}), &error);
    CHECK(bobProcess, error);
    Peer bob(bobProcess, viewerDisplay);
    CHECK(bob.waitFor("conferenceButton").shown(), "the viewer's conference view\n" + tail(bob.output()));
    LaunchedProcess *annProcess = launcher.start(
        program("Ann", home("ann", 6000, false), std::getenv("DISPLAY"), {"callto:" + kBob}), &error);
    CHECK(annProcess, error);
    Peer ann(annProcess, std::getenv("DISPLAY"));
    CHECK(ann.waitFor("nameText", "Bob Roe").shown(), "the call\n" + tail(ann.output()));

    // The sharer shares the test window from its list of applications.
    CHECK(ann.clickUntil("appShareButton", "", [&] { return ann.isShown("appTitle", "Typist"); }),
          "the application list\n" + tail(ann.output()));
    CHECK(ann.clickUntil("appTitle", "Typist", [&] { return ann.isShown("actionIcon"); }), "the row's icon");
    CHECK(ann.clickUntil("actionIcon", "", [&] { return ann.front("isShare", "true"); }),
          "sharing\n" + tail(ann.output()));
    // The viewer's tile, once it shows the shared picture (its shape) and
    // has settled in its place.
    auto settledTile = [&bob] {
        Rect last;
        for (int i = 0; i < 300; ++i) {
            const Rect r = bob.waitFor("appShareCtrl", "isAppTile=true");
            const bool shaped = std::abs(r.w * kHeight - r.h * kWidth) <= 2 * std::max(kWidth, kHeight);
            if (r.shown() && shaped && r.x == last.x && r.y == last.y && r.w == last.w && r.h == last.h)
                return r;
            last = r;
            usleep(200 * 1000);
        }
        return Rect();
    };
    Rect tile = settledTile();
    CHECK(tile.shown(), "the viewer's application tile\n" + tail(bob.output()));

    // Before the grant: the viewer clicks (the first click takes the focus) and types.
    const std::string winid = bob.ask("winid", "winid ").substr(6);
    CHECK(bob.xdotool("windowfocus --sync " + winid), "viewer's window focus");
    CHECK(bob.click(tile) && bob.click(tile, 0.25, 0.5), "viewer's clicks");
    CHECK(bob.xdotool("type --delay 30 early"), "viewer's typing");

    // The grant, from the sharer's participant list: the row, then its icon.
    if (!ann.isShown("nameText", "Bob Roe"))
        CHECK(ann.clickUntil("conferenceButton", "", [&] { return ann.isShown("nameText", "Bob Roe"); }),
              "the participant list");
    CHECK(ann.clickUntil("nameText", "Bob Roe", [&] { return ann.isShown("memberAppCtrlIcon"); }),
          "the control icon\n" + tail(ann.output()));
    CHECK(ann.clickUntil("memberAppCtrlIcon", "", [&] { return bob.front("isAppCtrl", "true"); }),
          "control granted\n" + tail(bob.output()));
    typist.setPhase(TestWindow::kGranted);
    // The sharer's clicks may have taken the focus from the shared window.
    XSetInputFocus(dpy, typist.window(), RevertToParent, CurrentTime);
    XSync(dpy, False);

    tile = settledTile();
    CHECK(bob.click(tile, 0.25, 0.5), "viewer's click");
    CHECK(bob.xdotool("type --delay 30 'hi é'"), "viewer's typing");
    for (int i = 0; i < kWaitMs / 20 && typist.text(TestWindow::kGranted) != "hi é"; ++i)
        usleep(20 * 1000);
    CHECK(typist.text(TestWindow::kGranted) == "hi é", "typed: \"" + typist.text(TestWindow::kGranted) + "\"");
    const auto clicks = typist.clicks(TestWindow::kGranted);
    CHECK(!clicks.empty(), "no click arrived");
    for (const auto &c : clicks)
        CHECK(std::abs(c.first - kWidth / 4) <= 6 && std::abs(c.second - kHeight / 2) <= 6,
              "click at " + std::to_string(c.first) + "," + std::to_string(c.second) + " from the tile at " +
                  std::to_string(tile.x) + "," + std::to_string(tile.y) + " " + std::to_string(tile.w) + "x" +
                  std::to_string(tile.h));

    // The withdrawal: the icon stays on the row that holds control.
    CHECK(ann.clickUntil("memberAppCtrlIcon", "", [&] { return bob.front("isAppCtrl", "false"); }),
          "control withdrawn\n" + tail(bob.output()));
    typist.setPhase(TestWindow::kWithdrawn);
    CHECK(bob.click(tile, 0.25, 0.5) && bob.xdotool("type --delay 30 late"), "viewer's late input");

    // The end of the share leaves the keyboard mapping as it was.
    CHECK(ann.clickUntil("appShareButton", "", [&] { return ann.isShown("appTitle", "Typist"); }),
          "the application list again");
    // The row may still be selected, with its icon that ends the share.
    if (!ann.isShown("actionIcon"))
        CHECK(ann.clickUntil("appTitle", "Typist", [&] { return ann.isShown("actionIcon"); }), "the row's icon");
    CHECK(ann.clickUntil("actionIcon", "", [&] { return ann.front("isShare", "false"); }),
          "sharing ended\n" + tail(ann.output()));
    bool restored = false;
    for (int i = 0; i < 500 && !restored; ++i) {
        restored = TestXClient::keyboardMapping(dpy) == mappingBefore;
        if (!restored)
            usleep(20 * 1000);
    }
    CHECK(restored, "the keyboard mapping changed");
    XCloseDisplay(dpy);

    for (TestWindow::Phase p : {TestWindow::kBeforeGrant, TestWindow::kWithdrawn}) {
        const std::string when = p == TestWindow::kBeforeGrant ? "before the grant" : "after the withdrawal";
        CHECK(typist.text(p).empty(), "typed " + when + ": " + typist.text(p));
        CHECK(typist.clicks(p).empty(), "clicks " + when);
    }
    return "";
}

TEST_F(WindowControl, GrantedFromTheWindowTheViewersInputArrivesOnlyWhileGranted)
{
    const std::string result = inNetworkNamespace([this] { return scenario(); });
    if (result.rfind("skip", 0) == 0)
        GTEST_SKIP() << result;
    EXPECT_EQ(result, "");
}

} // namespace
