// The program's console in a whole session (log in, call, the member's tile
// popped out and back, chat both ways, the settings, a desktop share, hang
// up, close): every line is the program's own, from its logging categories
// or among the texts it prints itself; nothing from the toolkit, the QML
// engine or the libraries beneath.

#include "ProgramSession.h"

#include "tests/support/NetNamespace.h"
#include "tests/support/ProcessFixture.h"


#include <gtest/gtest.h>

using namespace programtest;

namespace {

std::string session()
{
    ProgramSession s;
    std::string error = s.startDesktop();
    CHECK(error.empty(), error);
    error = s.startServers(youAndMember());
    CHECK(error.empty(), error);
    LaunchedProcess *member = s.startMember(kMember, {"--answer", "accept", "--video", "synthetic"}, &error);
    CHECK(member, "member: " + error);

    // A user who logged in before.
    error = s.writeSavedLogin();
    CHECK(error.empty(), error);
    s.setProgramEnv("QT_MESSAGE_PATTERN", kCategoryPattern);
    LaunchedProcess *program = s.startProgram({}, &error);
    CHECK(program, error);

    // Call the member through the contacts panel; it sends its camera and a line.
    error = s.callThroughContacts("Demo Member", *member, kYou);
    CHECK(error.empty(), error);
    member->send("video on 320 240\nchat \"Hello from the member\"\n");

    // The participant list opened with the call and lies over the tile's
    // corner: Escape puts it away. Then the tile in a window of its own, and back.
    CHECK(s.waitFor("Participants", nullptr, 30000), "no participant list");
    CHECK(s.focusWindow() && s.key("Escape"), "cannot press Escape");
    CHECK(s.waitGone("Participants"), "the participant list stays after Escape");
    error = s.clickOn("dockButton", 30000);
    CHECK(error.empty(), error + "\n" + s.describeElements());
    CHECK(s.waitGone("dockButton"), "the tile stays in the window after the pop-out");
    CHECK(s.key("Escape"), "cannot press Escape");
    CHECK(s.waitFor("dockButton"), "the tile did not come back");

    // Chat both ways.
    error = s.chatBothWays(*member, "Hello from the member", "Hello from you");
    CHECK(error.empty(), error);
    CHECK(s.key("Escape"), "cannot press Escape");

    // The settings, opened and closed.
    error = s.clickOn("Settings");
    CHECK(error.empty(), error);
    error = s.clickOn("Close");
    CHECK(error.empty(), error + "\n" + s.describeElements());
    CHECK(s.waitGone("Close"), "the settings stay open");

    // Share the desktop, then stop.
    error = s.shareDesktopAndStop(*member);
    CHECK(error.empty(), error);

    // Hang up and close the window.
    error = s.clickOn("hangupButton");
    CHECK(error.empty(), error);
    CHECK(member->waitForText("event_leave_conference \"" + std::string(kYou) + "\"", 15000),
          "the member did not see the hang-up");
    CHECK(s.focusWindow() && s.key("alt+F4"), "cannot close the window");
    const int code = program->waitExit(20000);
    CHECK(code == 0, "the program did not end with 0: " + std::to_string(code));

    const std::string foreign = foreignConsoleLines(program->output());
    CHECK(foreign.empty(), "console lines that are not the program's own:\n" + foreign);
    return "";
}

} // namespace

// What counts as the program's own: the lines of the noise a user saw are
// found, the program's own lines (one message over several lines too) are not.
TEST(ProgramConsole, ForeignLinesAreFound)
{
    const struct {
        const char *line;
        bool foreign;
    } cases[] = {
        {"<<qml>> 960x640 <</>>", false},
        {"<<qml>> Error loading component: X.qml\nqrc:/qml/X.qml: No such file <</>>", false},
        {"<<brevonix.ffmpeg>> Output #0, mp4, to 'a.mp4': <</>>", false},
        {"<<default>> IN   QAudioFormat(16000Hz, 16bit) <</>>", false},
        {"out: you_ear", false},
        {"ReInit_Codec()-> VEXA", false},
        {"Connecting to the usl server, attempt 1", false},
        {"Server link up", false},
        {"<<default>> qrc:/qml/OverlayButtonBar.qml:129:13: QML MyImage: Binding loop detected for property \"source\" <</>>",
         true},
        {"<<default>> QObject::connect: No such signal\nin a second line <</>>", true},
        {"<<qt.qpa.xcb>> QXcbConnection: XCB error: 3 <</>>", true},
        {"<<js>> a script's line <</>>", true},
        {"[aac @ 0x55d5] Qavg: 64293.305", true},
        {"a line nobody owns", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        const std::string output = std::string(c.line) + "\n<<qml>> after <</>>\n";
        EXPECT_EQ(!foreignConsoleLines(output).empty(), c.foreign) << foreignConsoleLines(output);
        EXPECT_EQ(foreignConsoleLines(output).find("after"), std::string::npos);
    }
}

TEST(ProgramConsole, WholeSessionWritesOnlyTheProgramsOwnLines)
{
    const std::string result = testsupport::inNetworkNamespace(session);
    if (result.rfind("skip", 0) == 0)
        GTEST_SKIP() << result;
    EXPECT_EQ(result, "");
}
