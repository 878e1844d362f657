#pragma once
// Test peers for the local conference server: the server as a child process
// with its JSON log, and clients on real libenet (with the transport
// checksum) and on the TCP fallback framing.

#include "tools/confserver/cipher.h"
#include "tools/confserver/wire.h"

#include <enet/enet.h>

#include <sys/types.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace cstest {

using Bytes = std::vector<uint8_t>;

struct Received {
    int channel = -1;  // -1 on the TCP fallback
    bool reliable = true;
    confserver::Header header;
    Bytes payload;  // deciphered
    bool undecipherable = false;
};

confserver::PayloadKey testKey();
// Header and enciphered payload, as the server relays them.
Bytes message(const confserver::Header &h, const Bytes &payload, const confserver::PayloadKey &key = testKey());
// A relay frame: destination ids, zero, message.
Bytes relayFrame(const std::vector<uint32_t> &dst, const Bytes &msg);
Bytes bytesOf(const std::string &s, bool nul = true);
// Login payload and header for `name` with a local port.
Bytes loginFrame(const std::string &name, uint16_t localPort);

class ServerProcess {
public:
    ~ServerProcess();
    // Starts the server with `args` (lines and errors of an earlier start are
    // dropped); waits for the ready line. False when it exited before (its
    // standard error is kept in `errors`).
    bool start(const std::vector<std::string> &args, const std::string &keyFile);
    void command(const std::string &line);
    // Collects log lines written so far.
    void poll();
    // Sends SIGTERM and returns the exit status.
    int stop();

    std::vector<std::string> lines;
    std::string errors;
    pid_t pid = -1;

private:
    int in_ = -1, out_ = -1, err_ = -1;
    std::string partial_;
};

class Client {
public:
    virtual ~Client() = default;
    virtual void service() = 0;
    virtual void sendFrame(const Bytes &frame, uint8_t channel, bool reliable) = 0;
    void send(const std::vector<uint32_t> &dst, const confserver::Header &h, const Bytes &payload,
              uint8_t channel = 4, bool reliable = true)
    {
        sendFrame(relayFrame(dst, message(h, payload)), channel, reliable);
    }
    // Removes and returns the first received message of `type`, if any.
    bool take(uint8_t type, Received &out);
    std::deque<Received> inbox;
    bool closed = false;

protected:
    void accept(int channel, bool reliable, const uint8_t *data, size_t n);
};

class UdpClient : public Client {
public:
    UdpClient();
    ~UdpClient() override;
    void startConnect(uint16_t port);
    bool connected() const { return connected_; }
    void service() override;
    void sendFrame(const Bytes &frame, uint8_t channel, bool reliable) override;
    uint16_t localPort() const;

private:
    ENetHost *host_ = nullptr;
    ENetPeer *peer_ = nullptr;
    bool connected_ = false;
};

class TcpClient : public Client {
public:
    ~TcpClient() override;
    bool connect(uint16_t port);
    // Connects through the CONNECT responder; returns the status line.
    std::string connectViaProxy(uint16_t proxyPort, const std::string &target);
    void service() override;
    void sendFrame(const Bytes &frame, uint8_t channel, bool reliable) override;
    void sendRaw(const Bytes &bytes);
    uint16_t localPort() const;

private:
    int fd_ = -1;
    Bytes rx_;
};

// Services `clients` and reads the server's log until `done` holds or
// `ms` pass; returns `done()`.
bool until(ServerProcess &server, const std::vector<Client *> &clients, const std::function<bool()> &done,
           int ms = 5000);
// Index of the first log line at or after `from` that holds every part.
int findLine(const ServerProcess &server, const std::vector<std::string> &parts, size_t from = 0);

} // namespace cstest
