// The program as a user meets it: Brevonix on a display of its own with a
// window manager and tray, the local servers and a demo member, driven by
// real key presses and clicks at the places the accessibility tree gives.
// Any QML warning on the program's console fails a session.

#include "ProgramSession.h"

#include "tests/support/NetNamespace.h"
#include "tests/support/ProcessFixture.h"
#include "tools/audioloop/analysis.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <chrono>
#include <cstring>
#include <regex>
#include <thread>

using namespace programtest;
using testsupport::countOf;
using testsupport::waitForCount;

namespace {

// The member of the hidden start, with real audio: it speaks.
const char *const kVoice = "Voice Member/voice@example.org";
constexpr int kPictureWidth = 320, kPictureHeight = 240;

// The newest picture number of the member's own preview ("preview WxH index N").
long newestPreview(const LaunchedProcess &member)
{
    static const std::regex preview("preview [0-9]+x[0-9]+ index ([0-9]+)");
    const std::string out = member.output();
    long newest = -1;
    for (std::sregex_iterator it(out.begin(), out.end(), preview), end; it != end; ++it)
        newest = std::stol((*it)[1].str());
    return newest;
}

// Waits until the window shows the member's moving picture: two grabs, each
// matching a generated picture sent in the last seconds, the second newer.
std::string memberPictureMoves(ProgramSession &s, const LaunchedProcess &member)
{
    // The pointer off the window: no tool tip or tile bar over the picture.
    const QRect window = s.windowRect();
    s.hover(QRect(window.right() + 20, window.center().y(), 1, 1));
    long previous = -1;
    std::string last;
    for (int attempt = 0; attempt < 40; ++attempt) {
        const long sent = newestPreview(member);
        const QImage shot = s.grabWindow();
        if (sent >= 0 && !shot.isNull()) {
            // Pictures reach the window within a few seconds (25 a second).
            // The member logs its preview on its own GUI thread, which a busy
            // machine holds up, so the window may show newer pictures than
            // the log names; the range stays under the 192 pictures after
            // which the moving pattern repeats.
            const ShownPicture p = findMemberPicture(shot, kPictureWidth, kPictureHeight, sent - 125, sent + 50);
            shot.save(QString::fromStdString(s.work() + "/tile.png"));
            last = "best match " + std::to_string(p.match) + " with picture " + std::to_string(p.number) + " at "
                   + std::to_string(p.rect.x()) + "," + std::to_string(p.rect.y()) + " " + std::to_string(p.rect.width())
                   + "x" + std::to_string(p.rect.height());
            if (p.match > 0.9) {
                if (previous >= 0 && p.number > previous)
                    return "";
                previous = p.number;
            }
        }
        pause(500);
    }
    return "the window does not show the member's moving picture (" + last + ")";
}

// Speech bytes the member took from you so far (its stand-in audio receiver).
long speechBytes(LaunchedProcess &member)
{
    const int before = countOf(member.output(), "audiobytes \"");
    member.send("audiobytes\n");
    if (!waitForCount(member, "audiobytes \"", before + 1, 5000))
        return -1;
    static const std::regex bytes("audiobytes \"You/you@example.org\" ([0-9]+)");
    const std::string out = member.output();
    long last = 0;
    for (std::sregex_iterator it(out.begin(), out.end(), bytes), end; it != end; ++it)
        last = std::stol((*it)[1].str());
    return last;
}

std::string recordings(const std::string &saveDir)
{
    const QDir dir(QString::fromStdString(saveDir + "/My Brevonix Recordings"));
    const QStringList files = dir.entryList({QStringLiteral("*.mp4")}, QDir::Files);
    return files.isEmpty() ? std::string() : dir.filePath(files.first()).toStdString();
}

// Installs the program into a folder (cmake --install with DESTDIR), makes
// its desktop entry the handler of its link schemes there and opens `link`
// with xdg-open, as a browser or a mail reader would.
std::string openLinkThroughDesktop(ProgramSession &s, const std::string &link)
{
    const std::string dest = s.work() + "/dest", share = dest + "/usr/share";
    std::string out;
    CHECK(ProgramSession::run({"env", "DESTDIR=" + dest, CMAKE_COMMAND, "--install", BREVONIX_BINARY_DIR, "--prefix",
                               "/usr"},
                              &out, 60000)
              == 0,
          "cmake --install failed:\n" + out);
    CHECK(ProgramSession::run({"desktop-file-validate", share + "/applications/brevonix.desktop"}, &out) == 0,
          "the desktop entry is not valid:\n" + out);
    CHECK(ProgramSession::run({"update-desktop-database", share + "/applications"}, &out) == 0,
          "update-desktop-database failed:\n" + out);
    std::vector<std::string> argv = {"env", "-u", "XDG_CURRENT_DESKTOP", "XDG_DATA_DIRS=" + share,
                                     "PATH=" + dest + "/usr/bin:" + std::getenv("PATH")};
    for (const auto &e : s.programEnv())
        argv.push_back(e.first + "=" + e.second);
    std::vector<std::string> query = argv;
    query.insert(query.end(), {"xdg-mime", "query", "default", "x-scheme-handler/callto"});
    CHECK(ProgramSession::run(query, &out) == 0 && out.find("brevonix.desktop") != std::string::npos,
          "the desktop entry does not handle callto links: " + out);
    argv.insert(argv.end(), {"xdg-open", link});
    CHECK(ProgramSession::run(argv, &out, 30000) == 0, "xdg-open failed:\n" + out);
    return "";
}

// The member speaks: speech from espeak-ng played into its microphone over
// and over, while what the program's loudspeaker plays is recorded.
struct Speaking {
    std::vector<int16_t> spoken;
    int rate = 0;
    std::string heard; // raw 16-bit samples at `rate`
};

// The speech that espeak-ng makes with `args` (into `file`), and the
// recorder of what the loudspeaker you_ear plays.
std::string speechAndRecorder(ProgramSession &s, std::vector<std::string> args, const std::string &file,
                              Speaking *speaking)
{
    speaking->heard = s.work() + "/heard.raw";
    std::string out;
    args.insert(args.begin(), {"espeak-ng", "-w", file});
    CHECK(ProgramSession::run(args, &out) == 0, "espeak-ng failed: " + out);
    std::vector<std::vector<int16_t>> channels;
    CHECK(audioloop::readPcm(file, channels, speaking->rate, out, 1) && channels.size() == 1,
          "cannot read the speech: " + out);
    speaking->spoken = channels[0];
    CHECK(s.start({"recorder", "parec",
                   {"--raw", "-d", "you_ear.monitor", "--rate=" + std::to_string(speaking->rate), "--channels=1",
                    "--format=s16le", "--latency-msec=100", speaking->heard},
                   {}, ""},
                  &out),
          "parec: " + out);
    return "";
}

std::string startSpeaking(ProgramSession &s, Speaking *speaking)
{
    const std::string speech = s.work() + "/speech.wav";
    std::string error =
        speechAndRecorder(s, {"-v", "en", "-s", "150", "Hello, this is the member speaking."}, speech, speaking);
    CHECK(error.empty(), error);
    CHECK(s.start({"speaker", "sh", {"-c", "while paplay -d member_voice \"$0\"; do :; done", speech}, {}, ""}, &error),
          "paplay: " + error);
    return "";
}

// Waits until the loudspeaker carries the member's speech: the loudness
// over time of one whole utterance, found anywhere in the newest recording
// (up to two utterances and the pauses between them), follows the spoken one.
std::string voiceArrives(const Speaking &speaking)
{
    const std::vector<int16_t> &spoken = speaking.spoken;
    const size_t longest = 2 * spoken.size() + size_t(speaking.rate);
    audioloop::MatchOptions options;
    options.sampleRate = speaking.rate;
    audioloop::MatchResult best;
    // Two minutes at most, however long each comparison takes on a busy
    // machine (the call itself may take a while to come up there).
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < end) {
        pause(500);
        QFile file(QString::fromStdString(speaking.heard));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const size_t have = size_t(file.size()) / 2;
        if (have <= spoken.size())
            continue;
        const size_t span = std::min(have, longest);
        file.seek(qint64(2 * (have - span)));
        const QByteArray bytes = file.read(qint64(2 * span));
        std::vector<int16_t> received(size_t(bytes.size()) / 2);
        std::memcpy(received.data(), bytes.constData(), received.size() * 2);
        options.maxDelayMs = int(1000 * (received.size() - spoken.size()) / size_t(speaking.rate));
        const audioloop::MatchResult r = audioloop::matchSpeech(spoken, received, options);
        if (r.ok && r.trackedEnvelopeCorrelation > best.trackedEnvelopeCorrelation)
            best = r;
        // Loud enough to be speech (above about -50 dBFS) and shaped like it,
        // allowing for the jitter buffer's steps of delay.
        if (r.ok && r.receivedRms > 100 && r.trackedEnvelopeCorrelation > 0.8)
            return "";
    }
    return "the member's voice does not reach the loudspeaker: best loudness correlation "
           + std::to_string(best.trackedEnvelopeCorrelation) + ", level " + std::to_string(best.receivedRms) + " (spoken "
           + std::to_string(best.sentRms) + ")";
}

// The end of a process's output, for a failure's text.
std::string lastOf(const std::string &output, size_t n)
{
    return output.size() > n ? output.substr(output.size() - n) : output;
}

std::string hiddenStart(ProgramSession &s)
{
    std::string error;
    LaunchedProcess *voice = s.startMember(
        kVoice, {"--answer", "accept", "--audio-in", "member_voice.monitor", "--audio-out", "member_ear"}, &error);
    CHECK(voice, "voice member: " + error);
    Speaking speaking;
    error = startSpeaking(s, &speaking);
    CHECK(error.empty(), error);
    error = s.writeSavedLogin();
    CHECK(error.empty(), error);
    const char *const login = "\"action\":\"login\"";
    const int logins = countOf(s.server()->output(), login);
    LaunchedProcess *program = s.startProgram({"-m"}, &error);
    CHECK(program, error);
    CHECK(waitForCount(*s.server(), login, logins + 1, 30000), "the program does not log in\n" + program->output());
    CHECK(s.windowRect().isEmpty(), "the window shows after a start with -m");
    CHECK(!s.trayIcon().isEmpty(), "no tray icon after a start with -m");

    // A second start hands a link over; the program calls and shows the conference.
    CHECK(s.startAgain({"callto:Voice%20Member/voice@example.org"}) == 0, "the second start failed");
    CHECK(voice->waitForText("event_new_participant \"" + std::string(kYou) + "\"", 30000),
          "the hidden program does not call\n" + program->output());
    error = voiceArrives(speaking);
    CHECK(error.empty(), error);
    CHECK(s.waitFor("hangupButton"), "no conference view after the call\n" + s.describeElements());

    CHECK(s.focusWindow() && s.key("alt+F4"), "cannot close the window");
    CHECK(voice->waitForText("event_leave_conference \"" + std::string(kYou) + "\"", 15000),
          "closing the window after a start with -m does not hang up");
    for (int i = 0; i < 100 && !s.windowRect().isEmpty(); ++i)
        pause(100);
    CHECK(s.windowRect().isEmpty(), "closing the window after a start with -m does not hide it");
    const QRect icon = s.trayIcon();
    CHECK(program->running() && !icon.isEmpty(), "the program left the tray when its window closed");

    CHECK(s.click(icon, 1, 2), "cannot double-click the tray icon");
    CHECK(s.waitFor("Contacts"), "the tray icon does not bring the window back\n" + s.describeElements());
    CHECK(s.click(icon, 3), "cannot open the tray's menu");
    for (int i = 0; i < 100 && s.menu().isEmpty(); ++i)
        pause(100);
    CHECK(!s.menu().isEmpty(), "the tray icon has no menu");
    CHECK(s.key("q"), "cannot choose Quit"); // its mnemonic
    const int code = program->waitExit(20000);
    CHECK(code == 0, "the program did not end with 0 through the tray's menu: " + std::to_string(code) + "\n" +
                         lastOf(program->output(), 3000));
    const std::string warnings = s.qmlWarnings();
    CHECK(warnings.empty(), "QML warnings:\n" + warnings);
    return "";
}

// Without a system tray a start with "-m" shows the window, and closing it
// quits the program.
std::string hiddenStartWithoutTray(ProgramSession &s)
{
    std::string error = s.startWindowManager(false);
    CHECK(error.empty(), error);
    error = s.writeSettings({{"Email", "you@example.org"}});
    CHECK(error.empty(), error);
    LaunchedProcess *program = s.startProgram({"-m"}, &error);
    CHECK(program, error);
    CHECK(s.waitFor("Login Data", nullptr, 30000), "no login view after a start with -m without a tray");
    CHECK(s.focusWindow() && s.key("alt+F4"), "cannot close the window");
    const int code = program->waitExit(20000);
    CHECK(code == 0, "without a tray the program did not end with 0 after its window closed: " + std::to_string(code)
                         + "\n" + lastOf(program->output(), 3000));
    const std::string warnings = s.qmlWarnings();
    CHECK(warnings.empty(), "QML warnings:\n" + warnings);
    return "";
}

std::string session()
{
    ProgramSession s;
    std::string error = s.startDesktop();
    CHECK(error.empty(), error);
    error = s.startServers(youAndMember());
    CHECK(error.empty(), error);
    LaunchedProcess *member = s.startMember(kMember, {"--answer", "accept", "--video", "synthetic"}, &error);
    CHECK(member, "member: " + error);

    // Log in: the address is known, the password is typed.
    error = s.writeSettings({{"Email", "you@example.org"}});
    CHECK(error.empty(), error);
    LaunchedProcess *program = s.startProgram({}, &error);
    CHECK(program, error);
    CHECK(s.waitFor("Login Data", nullptr, 30000), "no login view\n" + program->output() + s.describeElements());
    CHECK(s.focusWindow(), "the window does not take the focus");
    CHECK(s.key("Tab") && s.type("secret") && s.key("Return"), "cannot type");

    // Call the member through the contacts panel.
    error = s.callThroughContacts("Demo Member", *member, kYou);
    CHECK(error.empty(), error);
    member->send("video on 320 240\nchat \"Hello from the member\"\n");
    CHECK(s.waitFor("Demo Member"), "no member in the participant list");

    // The member's pictures show in its tile and move. The participant list
    // opened with the call and lies over the picture's corner: Escape puts
    // it away first.
    CHECK(s.waitFor("Participants", nullptr, 30000), "no participant list");
    CHECK(s.focusWindow() && s.key("Escape"), "cannot press Escape");
    CHECK(s.waitGone("Participants"), "the participant list stays after Escape");
    error = memberPictureMoves(s, *member);
    CHECK(error.empty(), error);

    // Chat both ways: the member's line shows in the panel, a typed one reaches it.
    error = s.chatBothWays(*member, "Hello from the member", "Hello from you");
    CHECK(error.empty(), error);

    // Mute: the member stops receiving speech.
    long before = speechBytes(*member), after = before;
    CHECK(before >= 0, "the member does not count speech");
    for (int i = 0; i < 20 && after <= before; ++i) {
        pause(500);
        after = speechBytes(*member);
    }
    CHECK(after > before, "no speech reaches the member before the mute");
    error = s.clickOn("audioButton");
    CHECK(error.empty(), error);
    bool stopped = false;
    for (int i = 0; i < 20 && !stopped; ++i) {
        before = speechBytes(*member);
        pause(1000);
        stopped = speechBytes(*member) == before;
    }
    CHECK(stopped, "speech still reaches the member after the mute");

    // Share the desktop, then stop sharing.
    error = s.shareDesktopAndStop(*member);
    CHECK(error.empty(), error);

    // Record a few seconds; the file is a whole MP4.
    error = s.clickOn("Conference");
    CHECK(error.empty(), error);
    error = s.clickOn("record the conference");
    CHECK(error.empty(), error);
    pause(3000);
    error = s.clickOn("record the conference");
    CHECK(error.empty(), error);
    CHECK(s.waitFor("Record finish"), "no pop-up at the end of the recording");
    std::string file;
    for (int i = 0; i < 100 && (file = recordings(s.saveDir())).empty(); ++i)
        pause(100);
    CHECK(!file.empty(), "no recording in " + s.saveDir());
    std::string probe;
    CHECK(ProgramSession::run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", file},
                              &probe)
                  == 0
              && probe.find("video") != std::string::npos && probe.find("audio") != std::string::npos,
          "ffprobe does not read the recording: " + probe);
    // "Open Folder" closes the pop-up (the desktop has nothing to open it with).
    CHECK(s.key("Return") && s.waitGone("Record finish"), "the recording's pop-up does not close");

    // Hang up: the member is alone again.
    error = s.clickOn("hangupButton");
    CHECK(error.empty(), error);
    CHECK(member->waitForText("event_leave_conference \"" + std::string(kYou) + "\"", 15000),
          "the member did not see the hang-up");

    // A link opened through the desktop (xdg-open with the installed desktop
    // entry) reaches the running program, which calls.
    error = openLinkThroughDesktop(s, std::string("callto:Demo%20Member/member@example.org"));
    CHECK(error.empty(), error);
    CHECK(testsupport::waitForCount(*member, "event_new_participant \"" + std::string(kYou) + "\"", 2, 30000),
          "the link did not call the member\n" + program->output());
    error = s.clickOn("hangupButton");
    CHECK(error.empty(), error);
    CHECK(testsupport::waitForCount(*member, "event_leave_conference \"" + std::string(kYou) + "\"", 2, 15000),
          "the member did not see the second hang-up");

    // Closing the window after a normal start quits the program.
    CHECK(s.focusWindow() && s.key("alt+F4"), "cannot close the window");
    const int code = program->waitExit(20000);
    CHECK(code == 0, "the program did not end with 0 after its window closed: " + std::to_string(code));
    const std::string warnings = s.qmlWarnings();
    CHECK(warnings.empty(), "QML warnings:\n" + warnings);
    member->kill();

    error = hiddenStart(s);
    CHECK(error.empty(), error);
    return hiddenStartWithoutTray(s);
}

// The README's run command on a desktop of the user's own: tools/demo.sh
// with DISPLAY set. The desktop's sound server listens in the user's runtime
// folder (as on a desktop: $XDG_RUNTIME_DIR/pulse/native, no PULSE_SERVER or PULSE_RUNTIME_PATH);
// the demo member's greeting arrives on its loudspeaker, and closing the
// window ends the demo and leaves nothing of the program there.
std::string demoOnTheUsersDesktop()
{
    ProgramSession s;
    std::string error = s.startDesktop();
    CHECK(error.empty(), error);
    const std::string runtime = s.work(); // holds pulse/native
    Speaking speaking;
    // The greeting as the demo makes it.
    error = speechAndRecorder(s, {"Hello, this is the demo member of Brevonix. You hear me through the conference."},
                              s.work() + "/greeting.wav", &speaking);
    CHECK(error.empty(), error);
    LaunchedProcess *demo = s.start({"demo", "env",
                                     {"-u", "PULSE_SERVER", "-u", "PULSE_RUNTIME_PATH", "bash", std::string(BREVONIX_SOURCE_DIR) + "/tools/demo.sh",
                                      BREVONIX_BINARY_DIR},
                                     {{"XDG_RUNTIME_DIR", runtime}, {"HOME", s.work() + "/home"}},
                                     "Brevonix calls the demo member", 60000},
                                    &error);
    CHECK(demo, "the demo does not start: " + error);
    error = voiceArrives(speaking);
    CHECK(error.empty(), error + "\n" + demo->output());
    CHECK(QFile::exists(QString::fromStdString(runtime + "/Brevonix.socket")),
          "the program keeps no channel in the user's runtime folder");

    // Closing the window ends the demo. xdotool's search dies with BadWindow
    // when a window it walks (a pop-up) goes away meanwhile; it sent no key
    // then, so it is asked again.
    std::string out;
    bool closed = false;
    for (int attempt = 0; attempt < 5 && !closed; ++attempt) {
        out.clear();
        closed = ProgramSession::run({"timeout", "30", "xdotool", "search", "--sync", "--onlyvisible", "--name",
                                      "^Brevonix - ", "windowactivate", "--sync", "key", "alt+F4"},
                                     &out)
                 == 0;
        if (!closed && out.find("BadWindow") == std::string::npos)
            break;
    }
    CHECK(closed, "cannot close the window: " + out);
    const int code = demo->waitExit(30000);
    CHECK(code == 0, "the demo ended with " + std::to_string(code) + ":\n" + demo->output());
    CHECK(demo->output().find("the window was closed") != std::string::npos, demo->output());
    CHECK(!QFile::exists(QString::fromStdString(runtime + "/Brevonix.socket"))
              && !QFile::exists(QString::fromStdString(runtime + "/Brevonix.socket.lock")),
          "the program left its channel in the runtime folder");
    return "";
}

} // namespace

TEST(ProgramSession, DemoWithADisplayPlaysTheMembersVoiceOnTheUsersSoundServer)
{
    const std::string result = testsupport::inNetworkNamespace(demoOnTheUsersDesktop);
    if (result.rfind("skip", 0) == 0)
        GTEST_SKIP() << result;
    EXPECT_EQ(result, "");
}

TEST(ProgramSession, LoginCallChatMuteShareRecordHangUpCloseThenHiddenStart)
{
    const std::string result = testsupport::inNetworkNamespace(session);
    if (result.rfind("skip", 0) == 0)
        GTEST_SKIP() << result;
    EXPECT_EQ(result, "");
}

