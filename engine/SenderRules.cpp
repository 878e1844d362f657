#include "SenderRules.h"

#include "engine/ConferenceRecord.h"

namespace seen {
namespace {

using conference::Observed;
using conference::Record;

void mark(uint32_t Observed::*which, int slot, uint32_t id, bool on)
{
    if (!conference::isMemberSlot(slot))
        return;
    conference::with([&](Record &r) { r.members[slot].observed.*which = on ? id : 0; });
}

bool marked(uint32_t Observed::*which, int slot, uint32_t id)
{
    if (!conference::isMemberSlot(slot) || id == 0)
        return false;
    return conference::with([&](Record &r) { return r.members[slot].observed.*which == id; });
}

int marked(uint32_t Observed::*which, uint32_t *out, int capacity)
{
    return conference::with([&](Record &r) {
        int n = 0;
        for (int s = 1; s < kMaxChannels && n < capacity; ++s)
            if (const uint32_t id = r.members[s].observed.*which)
                out[n++] = id;
        return n;
    });
}

} // namespace

void setModerator(int slot, uint32_t id, bool on)
{
    mark(&Observed::moderator, slot, id, on);
}

bool isModerator(int slot, uint32_t id)
{
    return marked(&Observed::moderator, slot, id);
}

int moderators(uint32_t *out, int capacity)
{
    return marked(&Observed::moderator, out, capacity);
}

void setBacked(int slot, uint32_t id)
{
    mark(&Observed::backed, slot, id, true);
}

bool isBacked(int slot, uint32_t id)
{
    return marked(&Observed::backed, slot, id);
}

void setSharer(int slot, uint32_t id, bool on)
{
    mark(&Observed::sharer, slot, id, on);
}

bool isSharer(int slot, uint32_t id)
{
    return marked(&Observed::sharer, slot, id);
}

int sharers(uint32_t *out, int capacity)
{
    return marked(&Observed::sharer, out, capacity);
}

void noteJoinedByCall(uint32_t partnerId, uint32_t nowMs)
{
    conference::with([&](Record &r) {
        r.joinPartner = partnerId;
        r.joinedAt = nowMs;
    });
}

uint32_t joinPartner(uint32_t nowMs)
{
    return conference::with([&](Record &r) {
        return r.joinPartner == 0 || nowMs - r.joinedAt > kJoinWindowMs ? 0u : r.joinPartner;
    });
}

void memberSpoke(uint32_t id)
{
    conference::with([&](Record &r) {
        if (id != 0 && id == r.joinPartner)
            r.joinPartner = 0;
    });
}

void noteMemberJoined(uint32_t nowMs)
{
    conference::with([&](Record &r) {
        r.anyJoined = true;
        r.memberJoinedAt = nowMs;
    });
}

bool memberJoinedRecently(uint32_t nowMs)
{
    return conference::with([&](Record &r) { return r.anyJoined && nowMs - r.memberJoinedAt <= kJoinWindowMs; });
}

bool admitRequest(RequestKind kind, int slot, uint32_t nowMs)
{
    if (slot < 0 || slot >= kMaxChannels)
        return false;
    const int k = int(kind);
    return conference::with([&](Record &r) {
        conference::Requests &q = r.members[slot].requests;
        if (q.seen[k] && nowMs - q.at[k] < kRequestSpacingMs)
            return false;
        q.seen[k] = true;
        q.at[k] = nowMs;
        return true;
    });
}

} // namespace seen
