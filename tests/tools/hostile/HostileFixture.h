#pragma once
// What the tests of tools/hostile share: the names, the hostile member's
// launch, and the marker that tells when a victim has handled an attack.
//
// A hostile message reaches a victim before a later one of the same sender
// on the same channel, so a harmless marker the victim always reports (a
// contact status, message 129) tells when the attack has been handled.

#include "tests/support/ProcessFixture.h"

#include <cstdio>
#include <string>

namespace hostiletest {

using namespace testsupport;

const std::string kAnn = "Ann Lee/ann@example.org";
const std::string kBob = "Bob Roe/bob@example.org";
const std::string kMal = "Mal Ice/mal@example.org";
constexpr int kWaitMs = 20000;

inline bool has(const std::string &text, const std::string &bit)
{
    return text.find(bit) != std::string::npos;
}

inline LaunchSpec hostileSpec(const TestKeyFile &key, bool accept)
{
    LaunchSpec spec{"hostile", std::string(BREVONIX_BINARY_DIR) + "/tools/hostile/hostile",
                    {"--server", "127.0.0.1", "--name", kMal}, {{"BREVONIX_PAYLOAD_KEY_FILE", key.path()}},
                    "logged in as"};
    if (accept)
        spec.args.push_back("--accept");
    spec.withInput = true;
    return spec;
}

// Runs `attack` of the hostile member, then sends its marker to `victim` (a
// headless client); true once the victim reported the marker.
inline bool attackHandled(LaunchedProcess *mal, LaunchedProcess *victim, const std::string &victimName,
                          const std::string &attack)
{
    const std::string reported = "event event_contact_status_changed " + q(kMal);
    const int before = countOf(victim->output(), reported);
    const std::string name = kMal + std::string(1, '\0');
    std::string hex;
    for (unsigned char c : name) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", c);
        hex += b;
    }
    mal->send("attack " + attack + "\n");
    mal->send("send " + q(victimName) + " 4 129 self " + std::to_string(0x80000000u | name.size()) + " " + hex + "\n");
    return waitForCount(*victim, reported, before + 1, kWaitMs);
}

} // namespace hostiletest
