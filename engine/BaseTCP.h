#pragma once
// Base of the server session and of the call threads: the process-wide
// transport state and the senders of conference messages. What is received
// goes to the server session's dispatcher (Dispatcher.h); the call state is
// CallState.h.

#include "engine/Messages.h"
#include "engine/Thread.h"

#include <cstdint>
#include <vector>

class Ckorvan;
class QTcpSocket;
struct ENetHost;
struct ENetPeer;

// ---- public senders ---------------------------------------------------------
// The message buffer stays the caller's. Results as the callers have always
// read them: send_data, send_data_name and send_data_ids 0, send_data_num -1
// for an empty slot.
//
// One route for all of them: a member with a bound direct link gets every
// message over that link, everybody else through the server. The receiver
// takes a linked member's messages from its link alone, so the via-server
// flag no longer changes the route of a message to such a member.
//
// Every sender takes the channel from the message table's row of the
// message's type (msg::channelOf); a type the row gives no channel is not
// sent.
int send_data(const unsigned char *message, int length, bool wait, bool viaServer,
              msg::Occasion occasion = msg::Occasion::Usual);
int send_data_num(const unsigned char *message, int length, int slot, bool wait);
int send_data_name(const unsigned char *message, int length, const char *name, bool wait);
// To `count` participant ids, members or not (the contact status).
int send_data_ids(const uint32_t *ids, int count, const unsigned char *message, int length, bool wait,
                  msg::Occasion occasion = msg::Occasion::Usual);

class BaseTCP : public Thread
{
    Q_OBJECT
public:
    static constexpr int kTextSize = 1024;

    BaseTCP(uint16_t basePort, const char *ownName, Ckorvan *engine);
    ~BaseTCP() override;

    // ---- transport-level senders: >= 0 sent, -1 failed, -2 withheld on the
    // fallback (type 48). The channel is the row's, as above.
    static int send_udp(const uint32_t *ids, int count, const unsigned char *message, int length, bool wait,
                        msg::Occasion occasion = msg::Occasion::Usual);
    static int send_enet(uint32_t destination, const unsigned char *message, int length,
                         msg::Occasion occasion = msg::Occasion::Usual);
    static int send_p2p(ENetPeer *link, const unsigned char *message, int length, bool wait,
                        msg::Occasion occasion = msg::Occasion::Usual);
    // Closes a direct link at once (no disconnect handshake).
    static void disconnect(ENetPeer *link);

    // ---- process-wide transport state; under the network mutex
    static ENetHost *host;
    static ENetPeer *usl_peer;
    static ENetPeer *p2p_peer;
    // Owned and used by the network thread alone; senders reach it through
    // the fallback queue below.
    static QTcpSocket *tcpSocket;

    // The direct link of the member `id` in `slot`: its peer link, or the call
    // link, connected and bound to that id; null when it has none. Every
    // message to the member travels on it and every message in its name is
    // taken from it alone. Takes the network mutex.
    static ENetPeer *memberLink(int slot, uint32_t id);

    // Whether a message came from the server: over its link, or over the
    // fallback stream (`link` null), which only ever comes from the server.
    // Takes the network mutex.
    static bool fromServer(const ENetPeer *link);

    // Participant id of a direct link's far end (0 = none); under the network mutex.
    static uint32_t linkId(const ENetPeer *link);
    static void setLinkId(ENetPeer *link, uint32_t id);
    static bool linkConnected(const ENetPeer *link);

    // ---- the fallback stream
    // True while the fallback connection is up (set by its reader).
    static bool fallbackConnected();
    // Frames that senders queued for the fallback writer (network thread).
    // Takes whole frames only, so they never interleave; false when the
    // connection is down or the queue is full.
    static bool queueFallbackFrame(const unsigned char *frame, int length);
    static std::vector<unsigned char> takeFallbackOutput();
    static void setFallbackConnected(bool up);

protected:
    char m_ownName[kTextSize] = {};
    uint16_t m_basePort;
    Ckorvan *m_engine;
};
