#pragma once
// Helpers of the conference operations and of the media dispatch that the
// tests and the tools use directly: the chat cut, the rate-request bounds and
// the record of which member may remote-control this client's shared
// application.

#include <cstdint>

namespace ops {

// A chat message travels in pieces of at most this many text bytes.
constexpr int kChatPieceBytes = 960;

// Length of the next chat piece of `text` (`remaining` bytes left): at most
// `limit` bytes, shortened so that it never ends inside a UTF-8 character. A
// run of continuation bytes with no lead byte in reach (not UTF-8) is cut at
// the limit, so every call makes progress.
int chatPieceLength(const char *text, int remaining, int limit = kChatPieceBytes);

// Rates a member may ask for in a rate request (message 54), kbit/s.
constexpr uint32_t kMinRequestKbps = 64;
constexpr uint32_t kMaxRequestKbps = 100000;
// The rate of a request as it is applied: clamped to the bounds, then tripled
// for a request relayed by the server (its sender measured the server's
// share), except in a conference with a SIP member.
int requestedRate(uint32_t payloadKbps, bool directLink, bool sipCall);

// The member (participant id) that this client granted remote control of its
// shared application, 0 for none. Set where the grant (message 23, 0) is
// sent and cleared where it is withdrawn (23, 1), when the holder leaves or
// the conference ends (the conference record keeps it).
void grantRemoteControl(uint32_t memberId);
void withdrawRemoteControl(uint32_t memberId);
void clearRemoteControl();
uint32_t remoteControlHolder();

// What the link this client's conference messages travel on reports: the
// call link in a call of two when it is up and bound, else the server link.
// Not measured while neither is connected. Any thread (takes the network mutex).
struct LinkState {
    bool measured = false;
    int unacknowledged = 0; // reliable commands sent and not yet acknowledged
    int varianceMs = 500;   // the highest round-trip time variance
};
LinkState conferenceLinkState();

// A member name is a SIP member's ("name/sip:address") when the part after
// its last "/" starts with "sip:".
bool isSipMemberName(const char *name);

} // namespace ops
