#pragma once
// The local conference server: logs clients in, answers look-ups, relays
// conference messages between reliable-UDP and TCP-fallback clients, plays
// a SIP gateway and obeys a line-based command channel for tests.

#include "cipher.h"
#include "jsonlog.h"
#include "wire.h"

#include <enet/enet.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

namespace confserver {

struct Options {
    std::string bindAddress = "0.0.0.0";
    uint16_t udpPort = 3443;
    uint16_t tcpPort = 443;
    uint16_t proxyPort = 8080;  // 0: no CONNECT responder
    bool udp = true;
    bool commands = true;       // read commands from stdin
    std::string logPath;        // empty: stdout
    size_t maxUdpClients = 512;
    bool quietRelays = false;   // media and file data relayed are counted, not logged
    bool relayUnchecked = false; // relays any type, word 4 and name as sent
};

// Async-signal-safe: asks a running server to stop after its current step.
void requestStop();

class Server {
public:
    Server(const Options &options, const PayloadKey &key);
    ~Server();

    // Opens every port; false (with `error`) when one cannot be opened.
    bool open(std::string &error);
    // Serves until a quit command or stop(); returns the exit status.
    int run();
    void stop() { quit_ = true; }
    // Handles one command line (also used by the stdin reader).
    void command(const std::string &line);
    // One turn of the service loop, waiting up to `timeoutMs` for input.
    void serviceOnce(int timeoutMs);
    // Serves an already connected stream socket as a fallback client (or,
    // with `proxy`, one that first sends a CONNECT request).
    void adoptStream(int fd, bool proxy);

    JsonLog &log() { return log_; }

private:
    using Clock = std::chrono::steady_clock;

    enum class Via { Udp, Tcp };
    struct Conn {
        int serial = 0;
        Via via = Via::Udp;
        ENetPeer *peer = nullptr;
        int fd = -1;
        bool proxyHandshake = false;  // still reading the CONNECT request
        bool viaProxy = false;
        std::vector<uint8_t> rx;
        std::vector<uint8_t> tx;
        bool bound = false;
        uint32_t id = 0;
        std::string name;
        uint32_t publicIp = 0;   // network byte order
        uint16_t publicPort = 0;
        uint32_t localIp = 0;    // network byte order, 0 when unknown
        uint16_t localPort = 0;
        std::string sipLeg;      // SIP member of this client's conference
        std::string sipCaller;   // pending incoming SIP call
        std::set<uint32_t> partners; // ids it exchanged relayed messages with
    };
    enum class Policy { Answer, Withhold, Delay };
    struct ReplyRule {
        Policy policy = Policy::Answer;
        int delayMs = 0;
    };
    struct Timed {
        Clock::time_point due;
        int serial;
        std::vector<uint8_t> message;
        uint8_t type;
    };

    bool openTcpListener(uint16_t port, int &fd, std::string &error);
    void serviceUdp();
    void acceptTcp(int listenFd, bool proxy);
    void readTcp(Conn &c);
    void flushTcp(Conn &c);
    void readCommands();
    void runTimers();
    void closeConn(int serial, const char *why);

    void handleFrame(Conn &c, const uint8_t *data, size_t n, int channel, bool reliable);
    static bool loginFor(const RelayFrame &f, const std::vector<uint8_t> &plain);
    void handleLogin(Conn &c, const RelayFrame &f, const std::vector<uint8_t> &plain, JsonLine &line);
    void handleServerMessage(Conn &c, const RelayFrame &f, const std::vector<uint8_t> &plain, JsonLine &line);
    void relay(Conn &from, const RelayFrame &f, int channel, bool reliable, JsonLine &line);
    bool deliver(Conn &to, const uint8_t *message, size_t n, uint8_t channel, bool reliable);
    // Sends a server-originated message, subject to the reply rules.
    void originate(Conn &to, const Header &h, const std::vector<uint8_t> &payload, bool isReply);
    void sendNow(Conn &to, const std::vector<uint8_t> &message, uint8_t type);
    std::vector<uint8_t> buildMessage(const Header &h, const std::vector<uint8_t> &payload) const;
    void proxyRequest(Conn &c);

    Conn *connBySerial(int serial);
    Conn *connById(uint32_t id);
    Conn *findClient(const std::string &word);
    void unbind(Conn &c);
    void logFrameOut(const Conn &to, const std::vector<uint8_t> &message, const uint8_t *plain, size_t plainSize,
                     const char *note);
    JsonLine connLine(const char *event, const Conn &c) const;
    void commandResult(const std::string &cmd, const std::string &error);
    void execute(const std::vector<std::string> &w);
    int64_t uptimeMs() const;

    Options options_;
    PayloadCipher cipher_;
    JsonLog log_;
    ENetHost *host_ = nullptr;
    int tcpFd_ = -1;
    int proxyFd_ = -1;
    bool quit_ = false;
    bool stdinOpen_ = true;
    std::string stdinBuffer_;
    int nextSerial_ = 1;
    std::map<int, std::unique_ptr<Conn>> conns_;
    std::map<uint32_t, int> byId_;  // participant id -> connection serial
    std::map<uint8_t, ReplyRule> rules_;
    std::vector<Timed> timers_;
    std::map<uint8_t, uint64_t> relayed_;  // messages relayed, by type, counted per delivery
    std::map<uint8_t, uint64_t> toLose_;   // frames of a type still to be lost instead of relayed
    int32_t loginStatus_ = 1;
    enum class Gateway { Accept, Fail, Silent } gateway_ = Gateway::Accept;
    uint32_t gatewayFailCode_ = 486;
    Clock::time_point started_ = Clock::now();
};

} // namespace confserver
