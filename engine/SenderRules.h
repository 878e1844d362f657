#pragma once
// What this client has seen of its members that the dispatcher's sender
// rules rest on: who announced moderator rights, who shares with it, and
// when it joined a conference by a call of its own, and the pacing of the
// requests members send. Any thread; kept in the conference record
// (ConferenceRecord.h).
//
// None of this authenticates a relayed message: the server passes on any
// frame with any word 4. It only keeps orders, input and stream data to the
// situations in which a member could have sent them.

#include "engine/Messages.h"

#include <cstdint>
#include <string>

struct ENetPeer;

namespace seen {

// A member's moderator notice (message 8), by slot and id.
void setModerator(int slot, uint32_t id, bool on);
bool isModerator(int slot, uint32_t id);
// The moderators' ids; returns how many (at most `capacity`).
int moderators(uint32_t *out, int capacity);

// A member that entered by an entry this client can back: its own call
// (kinds 1, 2) or the partner's list (3), not a relayed announcement (0),
// which may be the newcomer's own. Only such a member's moderator notice
// counts.
void setBacked(int slot, uint32_t id);
bool isBacked(int slot, uint32_t id);

// A member that announced sharing (message 23, word 8 = 2) until it stops (3).
void setSharer(int slot, uint32_t id, bool on);
bool isSharer(int slot, uint32_t id);
// The sharers' ids; returns how many (at most `capacity`).
int sharers(uint32_t *out, int capacity);

// This client entered a conference through its own call: the callee accepted
// (kind 1) or it accepted the caller (kind 2). For a while after, the partner
// lists its other members (member entries of kind 3).
constexpr uint32_t kJoinWindowMs = 15000;
void noteJoinedByCall(uint32_t partnerId, uint32_t nowMs);
// The partner while the window is open, else 0.
uint32_t joinPartner(uint32_t nowMs);
// A control message of member `id`: when it is the partner, its list is
// over (the list goes first, on the same ordered channel) and the window
// closes.
void memberSpoke(uint32_t id);

// A member newly entered this client's table by an entry this client can
// back (not a relayed announcement). A member announces moderator rights
// when it adds a member to its conference, which every member adds at about
// the same time: a notice counts only that soon after such a newcomer.
void noteMemberJoined(uint32_t nowMs);
bool memberJoinedRecently(uint32_t nowMs);

// Key-picture (message 42) and rate (54) requests are taken at most one per
// member and spacing; senders that are no member (slot 0) share one spacing.
enum class RequestKind { KeyPicture = 0, Rate = 1 };
bool admitRequest(RequestKind kind, int slot, uint32_t nowMs);

// What is seen of a member goes when it leaves (conference::forget), all of
// it at the hang-up (conference::clear).

} // namespace seen

// Minimum spacing of key-picture and rate requests per member.
constexpr uint32_t kRequestSpacingMs = 250;
// Refresh notices reach the front at most once per interval, whoever sends them.
constexpr uint32_t kRefreshIntervalMs = 10000;

// ---- the sender rules ---------------------------------------------------
// One named rule for each Check of the message table (Messages.h), applied
// by the dispatcher after the row's origin, word-4, member and length rules.
namespace rules {

// Bits 0-7 of word 8 of a remote-control record (message 11): input for the
// share of the receiver (keys, buttons, moves, the wheel) or the sharer's
// pointer for its viewers.
constexpr int kPointerRecord = 11;
constexpr bool isInputRecord(int kind)
{
    return (kind >= 1 && kind <= 9) || kind == 15;
}

// Word 8 of an audio/video order (message 25): 0 video on, 1 video off,
// 2 audio on, 3 audio off. An order that allows answers a raised hand.
constexpr bool allowingOrder(uint32_t word8)
{
    return word8 == 0 || word8 == 2;
}

// A received message as the rules see it.
struct Arrival {
    const ENetPeer *link = nullptr; // null for the fallback
    bool serverLink = true;         // the server link or the fallback
    uint32_t boundId = 0;           // the member a direct link is bound to
    int slot = -1;                  // the member slot word 4 names
    const unsigned char *m = nullptr;
    int length = 0;
    ExtraDataType h;
};

// A member entry: backed by this client's own call (the partner's list, soon
// after the call was answered) or a newcomer announced by a member. `inCall`:
// this client has a call under way.
bool backedEntry(const Arrival &in, bool inCall, uint32_t nowMs);
// A moderator notice from a backed member, soon after a backed member entered.
bool moderatorNotice(const Arrival &in, uint32_t nowMs);
// From a member that announced moderator rights, the way it sends.
bool fromModerator(const Arrival &in);
// An order to this client from a moderator, or an allowing one from any
// member of a small conference; a member's own state always passes.
bool moderatorOrder(const Arrival &in);
// From a member that shares with this client.
bool fromSharer(const Arrival &in);
// A remote-control record: the sharer's pointer from a sharer, input for
// this client's share (`sharing`) from the member granted control, over its link.
bool controlRecord(const Arrival &in, bool sharing);
// A grant to this client from a member that shares with it; a withdrawal
// always passes.
bool sharingGrant(const Arrival &in);
// A request within its member's spacing (seen::admitRequest).
bool pacedRequest(seen::RequestKind kind, const Arrival &in, uint32_t nowMs);
// A non-member's message names itself: its first string's id is word 4.
bool namedSender(const Arrival &in);
// Answers to this client's own call, from the call state (0 idle, 1 calling,
// 2 called) and its pending partner: the acceptance of the invited callee,
// or a refusal while a call is pending.
bool acceptsOwnInvitation(const Arrival &in, int callState, const std::string &partner);
bool refusesOwnCall(const Arrival &in, int callState, const std::string &partner);

// Refresh notices (50, 51): at most one of each kind per interval; one that
// came too soon goes out once the interval has passed.
class RefreshPacing
{
public:
    enum Which { ContactList = 0, Database = 1 };
    bool admit(Which which, uint32_t nowMs);
    // A held notice whose interval has passed; taken once.
    bool takeDue(Which which, uint32_t nowMs);

private:
    uint32_t m_at[2] = {};
    bool m_seen[2] = {};
    bool m_held[2] = {};
};

} // namespace rules
