// confserver: the local conference server. See README.md in this folder.

#include "tools/confserver/server.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The stream is a parameter because help that was asked for goes to standard output, while the
// text after an unknown option goes to standard error.
void usage(FILE *out)
{
    std::fprintf(out,
                 "usage: confserver [options]\n"
                 "  --udp-port N     reliable-UDP port (default 3443)\n"
                 "  --tcp-port N     TCP fallback port (default 443)\n"
                 "  --proxy-port N   HTTP CONNECT responder port (default 8080, 0 = none)\n"
                 "  --bind ADDRESS   IPv4 address to listen on (default 0.0.0.0)\n"
                 "  --no-udp         start without the reliable-UDP side\n"
                 "  --key-file PATH  payload key file, 32 bytes (default: $BREVONIX_PAYLOAD_KEY_FILE)\n"
                 "  --log PATH       JSON log destination (default: standard output)\n"
                 "  --no-commands    do not read commands from standard input\n"
                 "  --quiet-relays   count relayed media and file data without logging each\n"
                 "  --relay-unchecked  relay every message as sent: no check of type, word 4 or names\n");
}

// Accepts a whole decimal number from 0 to 65535 and leaves out alone otherwise. Text such as
// "80x" fails because strtol stops at the x, and a number too big for long comes back as its limit
// and fails the range check.
bool port(const char *text, uint16_t &out)
{
    char *end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (!*text || *end || v < 0 || v > 65535)
        return false;
    out = static_cast<uint16_t>(v);
    return true;
}

// Only sets a flag, as little else is allowed in a signal handler; the server's loop looks at it
// between turns.
void onSignal(int)
{
    confserver::requestStop();
}

} // namespace

int main(int argc, char **argv)
{
    confserver::Options o;
    std::string keyFile;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool hasValue = i + 1 < argc;
        auto bad = [&]() {
            std::fprintf(stderr, "confserver: bad or missing value for %s\n", a.c_str());
            return 2;
        };
        if (a == "--udp-port" || a == "--tcp-port" || a == "--proxy-port") {
            if (!hasValue)
                return bad();
            uint16_t &dst = a == "--udp-port" ? o.udpPort : a == "--tcp-port" ? o.tcpPort : o.proxyPort;
            // Stepping i here takes the value out of the loop, which would otherwise read it as
            // the next option.
            if (!port(argv[++i], dst))
                return bad();
        } else if (a == "--bind") {
            if (!hasValue)
                return bad();
            o.bindAddress = argv[++i];
        } else if (a == "--key-file") {
            if (!hasValue)
                return bad();
            keyFile = argv[++i];
        } else if (a == "--log") {
            if (!hasValue)
                return bad();
            o.logPath = argv[++i];
        } else if (a == "--no-udp") {
            o.udp = false;
        } else if (a == "--no-commands") {
            o.commands = false;
        } else if (a == "--quiet-relays") {
            o.quietRelays = true;
        } else if (a == "--relay-unchecked") {
            o.relayUnchecked = true;
        } else if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "confserver: unknown option %s\n", a.c_str());
            usage(stderr);
            return 2;
        }
    }
    // The environment is asked only when the command line named no file, so --key-file wins over
    // the variable.
    if (keyFile.empty()) {
        if (const char *env = std::getenv("BREVONIX_PAYLOAD_KEY_FILE"))
            keyFile = env;
    }
    if (keyFile.empty()) {
        std::fprintf(stderr, "confserver: no payload key: give --key-file PATH or set BREVONIX_PAYLOAD_KEY_FILE\n");
        return 2;
    }
    std::string error;
    auto key = confserver::loadKeyFile(keyFile, error);
    if (!key) {
        std::fprintf(stderr, "confserver: %s\n", error.c_str());
        return 2;
    }

    // The handlers are in place before the ports open: a signal that comes in between is kept in
    // the flag, and run() then ends before its first turn.
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // A write to a closed pipe, such as standard output with no reader left, then fails with an
    // error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    confserver::Server server(o, *key);
    // The exit status tells the two kinds of failure apart: 2 for bad options or a bad key, 1 when
    // the log or a port cannot be opened.
    if (!server.open(error)) {
        std::fprintf(stderr, "confserver: %s\n", error.c_str());
        return 1;
    }
    return server.run();
}
