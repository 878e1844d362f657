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

#include <cstdint>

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
