#pragma once
// What this client knows of its conference, in one record: the facts it
// keeps about a member, by slot, and those about the conference as a whole.
// The modules that use a fact (the remote control, what members have sent)
// keep their functions and read and write the fact here under the record's
// lock. The participant table (ChannelTable.h) and the direct links (under
// the network mutex) stay with their owners; the sizes below count the table.
//
// The record's lock is the innermost one: it may be taken inside the
// network mutex, and nothing that locks is called while it is held.

#include "engine/ChannelTable.h"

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

// Everything kept about the member in one slot (slot 0 holds nothing).
struct Member {
    Activity activity;
};

struct Record {
    Member members[kMaxChannels];
    // The member granted control of this client's share (0: none).
    uint32_t controlHolder = 0;
};

// Runs `use(record)` under the record's lock and returns what it returns.
template <typename Use> auto with(Use &&use);

// Slots 1..99.
bool isMemberSlot(int slot);

// ---- implementation
std::mutex &recordMutex();
Record &recordUnlocked();

template <typename Use> auto with(Use &&use)
{
    std::lock_guard<std::mutex> lock(recordMutex());
    return use(recordUnlocked());
}

} // namespace conference
