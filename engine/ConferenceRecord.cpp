/*
 * Derives the conference sizes from the free slots of the participant table and keeps the one
 * record, with its mutex, as function-local statics made on first use. forget and clear change the
 * record through with, which holds the lock.
 */
#include "ConferenceRecord.h"

namespace conference {

int memberCount()
{
    // 99 member slots less the free ones: 97 free slots mean 2 members.
    return kMaxChannels - 1 - get_free_chan();
}

bool hasMembers()
{
    return memberCount() > 0;
}

bool smallConference()
{
    return memberCount() <= 2;
}

bool atMostOneOther()
{
    return memberCount() <= 1;
}

std::mutex &recordMutex()
{
    static std::mutex m; // guards the record
    return m;
}

Record &recordUnlocked()
{
    static Record r;
    return r;
}

bool isMemberSlot(int slot)
{
    return slot >= 1 && slot < kMaxChannels;
}

void forget(int slot)
{
    if (!isMemberSlot(slot))
        return;
    with([slot](Record &r) {
        r.members[slot] = Member{};
        // Matched by slot: another member's departure leaves the granted control standing.
        if (r.controlHolderSlot == slot) {
            r.controlHolder = 0;
            r.controlHolderSlot = -1;
        }
    });
}

void clear()
{
    with([](Record &r) { r = Record{}; });
}

} // namespace conference
