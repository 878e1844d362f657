#pragma once
// What the tests of tools/hostile share: the names, the hostile member's
// launch, and the marker that tells when a victim has handled an attack.
//
// A hostile message reaches a victim before a later one of the same sender
// on the same channel, so a harmless marker the victim always reports (a
// contact status, message 129) tells when the attack has been handled.

#include "tests/support/ProcessFixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace hostiletest {

using namespace testsupport;

const std::string kAnn = "Ann Lee/ann@example.org";
const std::string kBob = "Bob Roe/bob@example.org";
const std::string kMal = "Mal Ice/mal@example.org";
constexpr int kWaitMs = 20000;

// The two kinds of conference server the attacks run through: the local
// server as it is, which drops relayed messages whose word 4 or name is not
// the sender's, and the same server relaying everything as sent.
enum class ServerMode { Checking, Unchecked };

inline std::vector<std::string> serverArgs(ServerMode mode)
{
    if (mode == ServerMode::Unchecked)
        return {"--relay-unchecked"};
    return {};
}

inline std::string modeName(const ::testing::TestParamInfo<ServerMode> &info)
{
    return info.param == ServerMode::Unchecked ? "Unchecked" : "Checking";
}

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

// Asks a headless client for its direct links until it lists `expected`
// ("links 1 NAME", "links 0").
inline bool linked(LaunchedProcess *p, const std::string &expected)
{
    for (int i = 0; i < kWaitMs / 100; ++i) {
        const size_t from = p->output().size();
        const int asked = countOf(p->output(), "links asked");
        p->send("links\necho links asked\n");
        if (!waitForCount(*p, "links asked", asked + 1, kWaitMs))
            return false;
        if (p->output().find(expected + "\n", from) != std::string::npos)
            return true;
        usleep(100000);
    }
    return false;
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
