#pragma once
// What the tests of whole fronts through the local conference server share:
// the fixture that starts frontpeer processes (each with its own "IP Port"
// and its own folder for received files and recordings) and the helpers that
// drive them and read their output.

#include "tests/support/ProcessFixture.h"

#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace fronttest {

using namespace testsupport;

const std::string kAnn = "Ann Lee/ann@example.org";
const std::string kBob = "Bob Roe/bob@example.org";
const std::string kEve = "Eve Poe/eve@example.org";
const std::string kDan = "Dan Fox/dan@example.org";
constexpr int kWaitMs = 15000;

class FrontProcess : public ServerProcessTest
{
protected:
    FrontProcess() : ServerProcessTest("tests/front/frontpeer", "signal isConnected 1") {}

    // With `media` the front runs on the real audio, video and recording
    // services and the real viewer of shared pictures.
    LaunchedProcess *startFront(Launcher &launcher, const std::string &name, int ipPort, int role, bool autoAccept,
                                std::string *error, bool media = false)
    {
        LaunchSpec spec = clientSpec(name, ipPort,
                                     {"--role", std::to_string(role), "--auto-accept", autoAccept ? "1" : "0",
                                      "--save-dir", saveDirOf(ipPort), "--media", media ? "1" : "0"});
        spec.env.push_back({"QT_QPA_PLATFORM", "offscreen"});
        return launcher.start(spec, error);
    }

    // A headless client (tools/brevoclient) beside the fronts.
    LaunchedProcess *startHeadless(Launcher &launcher, const std::string &name, int ipPort,
                                   const std::vector<std::string> &extra, std::string *error)
    {
        LaunchSpec spec = clientSpec(name, ipPort, extra);
        spec.program = std::string(BREVONIX_BINARY_DIR) + "/tools/brevoclient/brevoclient";
        spec.readyText = "event event_server_connection 1";
        return launcher.start(spec, error);
    }

    // The server, Ann (moderator) and Bob (answers by himself): "" or what failed.
    std::string startAnnAndBob(Launcher &launcher, LaunchedProcess **ann, LaunchedProcess **bob, int bobRole = 3,
                               bool media = false)
    {
        std::string error;
        if (!startServer(launcher, &error))
            return error;
        *ann = startFront(launcher, kAnn, 6000, 4, false, &error, media);
        *bob = startFront(launcher, kBob, 7000, bobRole, true, &error, media);
        return *ann && *bob ? "" : error;
    }

    std::string saveDirOf(int ipPort) const { return work + "/" + std::to_string(ipPort); }
};

inline bool has(const std::string &text, const std::string &bit)
{
    return text.find(bit) != std::string::npos;
}

// Sends a command and waits until the front has run it (its n-th "done").
inline bool command(LaunchedProcess *p, const std::string &text)
{
    const std::string verb = text.substr(0, text.find(' '));
    const int before = countOf(p->output(), "\ndone " + verb + "\n");
    p->send(text + "\n");
    return waitForCount(*p, "\ndone " + verb + "\n", before + 1, kWaitMs);
}

// The last output line that starts with `head`, without the line break.
inline std::string lastLine(const std::string &out, const std::string &head)
{
    const size_t at = out.rfind("\n" + head);
    return at == std::string::npos ? "" : out.substr(at + 1, out.find('\n', at + 1) - at - 1);
}

// Runs `verb` and returns the line it printed (starting with `verb`).
inline std::string report(LaunchedProcess *p, const std::string &verb)
{
    return command(p, verb) ? lastLine(p->output(), verb + " ") : "";
}

// Asks `verb` again (every 20 ms) until its line satisfies `done`; the last
// line seen either way.
template <class Done>
std::string reportUntil(LaunchedProcess *p, const std::string &verb, Done done, int timeoutMs = kWaitMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string text = report(p, verb);
    while (!done(text) && std::chrono::steady_clock::now() < end) {
        usleep(20000);
        text = report(p, verb);
    }
    return text;
}

} // namespace fronttest
