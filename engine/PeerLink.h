#pragma once
// Direct peer links between members: the link offer a member sends to a
// newcomer, the policy that decides whether the receiver connects, the hellos
// that identify a new link, the server's NAT opening order, and the rules that
// keep a direct link bound to the one member it was made for.
//
// The dispatcher's handlers of these messages (Dispatcher::demux_link) live
// in PeerLink.cpp beside the pieces below and the server session's steps.

#include "engine/enet/enet.h"

#include <QString>

#include <cstdint>

namespace peerlink {

// A hello must follow its offer within this time, and an incoming link that
// names no member within it is dropped.
constexpr uint32_t kIdentifyWindowMs = 10000;
// A NAT opening order is served for at most this many resolved addresses:
// each costs the network thread about 400 ms.
constexpr int kMaxNatAddresses = 4;
constexpr int kNatDatagramRepeats = 5;
constexpr int kNatDatagramPauseMs = 100;
constexpr int kNatDatagramBytes = 12;
// Address texts of an offer are cut to this length, by sender and receiver.
constexpr int kMaxAddressText = 255;

// Whether this client connects to a member that offered a link. `useP2P` is
// the "use P2P" setting (0 never, 1 same public address, 2 also neighbours in
// one /24 network that are not behind address translation, 3 always; any
// other value counts as 0). A client whose own local address is IPv6 always
// connects.
bool shouldConnect(int useP2P, const QString &ownPublic, const QString &ownLocal,
                   const QString &offeredPublic, const QString &offeredLocal);

// A dotted IPv4 address (four decimal parts); its value in host order.
bool parseIpv4(const QString &text, uint32_t *value);
bool isIpv6(const QString &text);

// Resolves a numeric address text (IPv4 or IPv6; never a host name, so no
// name service runs on the network thread) with `port`. IPv4 addresses are
// mapped (::ffff:a.b.c.d). At most `capacity` distinct addresses; returns how
// many were written, 0 when the text is no numeric address.
int numericAddresses(const char *text, uint16_t port, ENetAddress *out, int capacity);

// Message 35 for this client's addresses and port; -1 when it does not fit.
int buildOffer(unsigned char *out, int capacity, uint32_t ownId, uint16_t port,
               const QString &publicAddress, const QString &localAddress);

struct Offer {
    uint32_t from = 0;
    uint16_t port = 0;
    char publicAddress[kMaxAddressText + 1] = {};
    char localAddress[kMaxAddressText + 1] = {};
};
// Reads a received message 35 (header and payload); strings are read only
// within `length` and cut to 255 characters.
bool parseOffer(const unsigned char *m, int length, Offer *out);

// The port of a NAT opening order: bits 16-31 of word 4, or word 4 itself
// when those bits are 0.
uint16_t natOrderPort(uint32_t word4);
// The 12-byte datagram a NAT opening order sends.
void buildNatDatagram(unsigned char out[kNatDatagramBytes], uint32_t ownId);

// Where a member's hello may come from: the addresses and ports the server's
// look-up named for it (its public and local address, each with either port).
struct Expected {
    static constexpr int kCapacity = 4;
    ENetAddress at[kCapacity] = {};
    int count = 0;
    bool holds(const ENetAddress &source) const;
};
// The expected sources for a look-up answer; numeric addresses only.
Expected expectedFrom(const char *address1, uint16_t port1, const char *address2, uint16_t port2);

// ---- offers this client made or took (any thread; the conference record) --
// Remembers that `id` in `slot` was offered a link at `nowMs`, to be taken
// from one of `from`.
void noteOffer(int slot, uint32_t id, uint32_t nowMs, const Expected &from);
// Takes the offer for `slot` when it was made to `id` within the window and
// `source` is one the offer expects; a taken offer cannot bind a second link.
bool takeOffer(int slot, uint32_t id, uint32_t nowMs, const ENetAddress &source);
// Remembers that this client took the offer of `id` in `slot` at `nowMs` and
// connects to `target`.
void noteTakenOffer(int slot, uint32_t id, uint32_t nowMs, const ENetAddress &target);
// Whether a connect from `source` is one this client expects: from where an
// offer it made or took places the member, within the window. Every other
// connect is dropped before the transport keeps a record of it. Any thread,
// the network mutex held or not.
bool expectsConnectFrom(const ENetAddress &source, uint32_t nowMs);
// The same as the transport host's connect filter (ENetConnectFilter), at
// the session's clock.
bool acceptExpectedConnect(const ENetAddress &source, void *context);
// The offers of a member go when it leaves (conference::forget), all of them
// at the hang-up (conference::clear).

// Connects to the offer of the member in `slot` when the "use P2P" setting
// wants a link from the own addresses (`ownPublic`, `ownLocal`) to where the
// server's look-up found it (`foundPublic`, `foundLocal`) and the offered
// address is one of `memberAt`. Takes the network mutex.
void connectToOffer(int slot, const Offer &offer, const QString &ownPublic, const QString &ownLocal,
                    const char *foundPublic, const char *foundLocal, const Expected &memberAt);

// ---- the server session's steps for direct links (network thread) --------
// A direct link (the call link or a member's peer link) came up: its hello
// goes out, or an unknown one must name a member in time.
void directLinkConnected(ENetPeer *link);
// A direct link reported its disconnection: it names nobody and no entry
// (a member's link or the call link) keeps it.
void directLinkDropped(ENetPeer *link);
// Closes the links that connected to this client and named no member in
// time. The service loop calls it after every step.
void expireUnidentifiedLinks();

// ---- links that connected to this client but named no member yet ---------
// Network mutex held by the caller for all three.
void noteUnidentifiedLink(ENetPeer *link, uint32_t nowMs);
// Links that named nobody within the window and are still up; the caller
// closes them. Entries that were identified or went down are forgotten.
int expiredUnidentifiedLinks(uint32_t nowMs, ENetPeer **out, int capacity);
void clearUnidentifiedLinks();

} // namespace peerlink

// member_add's offer of a direct link to the member in `slot` (members added
// with kind 2 or 3). The member is looked up at the server first: the offer
// goes out once the answer names where the member is, and only a hello from
// there binds the link. True when the look-up was sent.
bool offer_peer_link(int slot);
// The offer itself, with the own addresses and port (the server session's
// values) and where the member's hello may come from. Sends nothing while the
// own public address is unknown (after a session restart until the next
// login reply). True when the offer was sent.
bool send_peer_link_offer(int slot, const QString &publicAddress, const QString &localAddress,
                          uint16_t port, const peerlink::Expected &memberAt);
