#pragma once
// What this client knows of its conference, in one record: every fact it
// keeps about a member, by slot, and the few about the conference as a
// whole. The modules that use a fact (the sender rules, the link offers, the
// remote control, what members have sent) keep their functions and read and
// write the fact here under the record's lock. A member that leaves is
// forgotten in one step (forget), a hang-up clears the record (clear).
// The participant table (ChannelTable.h) and the direct links (under the
// network mutex) stay with their owners; the sizes below count the table.
//
// The record's lock is the innermost one: it may be taken inside the
// network mutex, and nothing that locks is called while it is held.

#include "engine/ChannelTable.h"
#include "engine/PeerLink.h"

#include <cstdint>
#include <mutex>

namespace conference {

// The members the participant table lists (slots 1..99 in use), and the
// conference sizes the rules ask about.
int memberCount();
bool hasMembers();
// At most two other members: a conference of three or fewer, where every
// member grants a raised hand by itself.
bool smallConference();
// At most one other member: a call of two, or nobody yet.
bool atMostOneOther();

// What the sender rules observed of the member (SenderRules.h): the id that
// announced moderator rights, that shares with this client, that entered by
// an entry this client can back (0: none).
struct Observed {
    uint32_t moderator = 0;
    uint32_t sharer = 0;
    uint32_t backed = 0;
};

// A direct-link offer (PeerLink.h): made to or taken from `id` at `at`
// (0: none), to be answered from one of `from`.
struct LinkOffer {
    uint32_t id = 0;
    uint32_t at = 0;
    peerlink::Expected from;
};

// What the member has sent this client (MemberActivity.h).
struct Activity {
    uint32_t id = 0; // 0: no entry kept
    bool vouched = false;
    bool heard = false;
    bool asked = false;
    uint32_t since = 0; // entered, or last asked
    bool video[2] = {false, false};
    uint32_t videoAt[2] = {0, 0};
};

// The last key-picture (0) and rate (1) request taken (SenderRules.h).
struct Requests {
    uint32_t at[2] = {};
    bool seen[2] = {};
};

// Everything kept about the member in one slot. Slot 0 holds only the
// requests of senders that are no member.
struct Member {
    Observed observed;
    LinkOffer offerMade;  // until a hello takes it
    LinkOffer offerTaken; // where this client connects
    Activity activity;
    Requests requests;
};

struct Record {
    Member members[kMaxChannels];
    // This client's own call: its partner, while it lists its members.
    uint32_t joinPartner = 0;
    uint32_t joinedAt = 0;
    // When a member last entered by an entry this client can back.
    bool anyJoined = false;
    uint32_t memberJoinedAt = 0;
    // The member granted control of this client's share (0: none) and its
    // slot when granted.
    uint32_t controlHolder = 0;
    int controlHolderSlot = -1;
};

// Runs `use(record)` under the record's lock and returns what it returns.
template <typename Use> auto with(Use &&use);

// Slots 1..99.
bool isMemberSlot(int slot);

// The member in `slot` left: every fact about it goes (the control of the
// share too when it held it).
void forget(int slot);
// The hang-up: every fact goes.
void clear();

// ---- implementation
std::mutex &recordMutex();
Record &recordUnlocked();

template <typename Use> auto with(Use &&use)
{
    std::lock_guard<std::mutex> lock(recordMutex());
    return use(recordUnlocked());
}

} // namespace conference
