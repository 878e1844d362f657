#pragma once
// What the tests that run whole clients through the local conference server
// share: the fixture that finds the server and the client program, keeps a
// payload key and a scratch folder, and builds their launch specs; small text
// helpers for their scenarios.

#include "tests/support/Launcher.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// A scenario returns its failure as text: "" passed.
#define CHECK(cond, text)                                                                          \
    do {                                                                                           \
        if (!(cond))                                                                               \
            return std::string(text);                                                              \
    } while (0)

inline std::string q(const std::string &text)
{
    return "\"" + text + "\"";
}

inline std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The lines of a program's console that the QML engine wrote for broken
// documents or bindings (the import trace's own lines aside); "" when none.
inline std::string qmlWarnings(const std::string &output)
{
    std::string problems;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("QQmlImport", 0) == 0)
            continue;
        if (line.find("qrc:") != std::string::npos || line.find(".qml:") != std::string::npos
            || line.find("Error loading component") != std::string::npos || line.rfind("QQml", 0) == 0
            || line.rfind("QML ", 0) == 0)
            problems += line + "\n";
    }
    return problems;
}

class ServerProcessTest : public ::testing::Test
{
protected:
    // `clientProgram` relative to the build folder; `clientReady` the line a
    // started client prints once it is ready. The server's fixed port 443
    // needs root unless the test stays off it.
    ServerProcessTest(std::string clientProgram, std::string clientReady, bool needsRoot = true)
        : client(std::string(BREVONIX_BINARY_DIR) + "/" + clientProgram),
          serverBin(std::string(BREVONIX_BINARY_DIR) + "/tools/confserver/confserver"),
          m_clientReady(std::move(clientReady)), m_needsRoot(needsRoot)
    {
    }

    void SetUp() override
    {
        if (m_needsRoot && geteuid() != 0)
            GTEST_SKIP() << "the server's port 443 needs root";
        if (access(client.c_str(), X_OK) != 0 || access(serverBin.c_str(), X_OK) != 0)
            GTEST_SKIP() << client << " or confserver not built";
        char dir[] = "/tmp/brevoprocXXXXXX";
        ASSERT_TRUE(mkdtemp(dir));
        work = dir;
    }
    void TearDown() override
    {
        if (!work.empty())
            std::system(("rm -rf '" + work + "'").c_str());
    }

    // The server on loopback with the test's key; `log` "" for none.
    LaunchSpec serverSpec(const std::string &log, const std::vector<std::string> &extra = {}) const
    {
        LaunchSpec spec{"confserver", serverBin, {"--bind", "127.0.0.1", "--key-file", key.path()}, {},
                        "\"event\":\"ready\""};
        if (!log.empty())
            spec.args.insert(spec.args.end(), {"--log", log});
        spec.args.insert(spec.args.end(), extra.begin(), extra.end());
        spec.withInput = true;
        return spec;
    }
    LaunchedProcess *startServer(Launcher &launcher, std::string *error, const std::string &log = {})
    {
        return launcher.start(serverSpec(log), error);
    }

    // A client of the server with its own "IP Port", reading commands.
    LaunchSpec clientSpec(const std::string &name, int ipPort, const std::vector<std::string> &extra) const
    {
        LaunchSpec spec{name,
                        client,
                        {"--server", "127.0.0.1", "--name", name, "--ip-port", std::to_string(ipPort)},
                        {{"BREVONIX_PAYLOAD_KEY_FILE", key.path()}},
                        m_clientReady};
        spec.args.insert(spec.args.end(), extra.begin(), extra.end());
        spec.withInput = true;
        return spec;
    }

    // What the program needs to keep its settings, caches, single-instance
    // channel and payload key below `home`.
    std::vector<std::pair<std::string, std::string>> programEnvironment(const std::string &home) const
    {
        return {{"HOME", home},
                {"XDG_DATA_HOME", home + "/share"},
                {"XDG_CONFIG_HOME", home + "/config"},
                {"XDG_CACHE_HOME", home + "/cache"},
                // The single-instance lock and channel live in the runtime folder.
                {"TMPDIR", home},
                {"XDG_RUNTIME_DIR", home},
                {"BREVONIX_PAYLOAD_KEY_FILE", key.path()}};
    }

    TestKeyFile key;
    std::string client, serverBin;
    std::string work; // the scratch folder, removed after the test

private:
    std::string m_clientReady;
    bool m_needsRoot;
};

} // namespace testsupport
