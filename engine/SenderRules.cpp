#include "SenderRules.h"

#include "engine/BaseTCP.h"
#include "engine/ChannelTable.h"
#include "engine/ConferenceRecord.h"
#include "engine/Operations.h"

#include <algorithm>
#include <cstddef>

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

// ---- the sender rules ---------------------------------------------------

namespace rules {
namespace {

// Whether a message of member `id` came the way it comes: over its own
// direct link when it has one (its senders use it), relayed otherwise.
bool onMembersWay(const ENetPeer *arrivedOn, bool serverLink, uint32_t id)
{
    const int slot = num_of_crc(id);
    if (slot < 1)
        return false;
    const ENetPeer *own = BaseTCP::memberLink(slot, id);
    return own ? (!serverLink && arrivedOn == own) : serverLink;
}

// A message that names no sender may be from any of `ids`: it passes when it
// came on the direct link of one of them, or relayed while one of them has
// no direct link (and so sends relayed).
bool fromOneOf(const Arrival &in, const uint32_t *ids, int n)
{
    for (int i = 0; i < n; ++i) {
        if (!in.serverLink && in.boundId == ids[i])
            return true;
        if (in.serverLink && onMembersWay(in.link, true, ids[i]))
            return true;
    }
    return false;
}

bool fromAMember(const Arrival &in)
{
    uint32_t ids[kMaxChannels];
    int n = 0;
    for (int slot = 1; slot < kMaxChannels; ++slot)
        if (const uint32_t id = crc_of_num(slot))
            ids[n++] = id;
    return fromOneOf(in, ids, n);
}

bool fromASharer(const Arrival &in)
{
    uint32_t ids[kMaxChannels];
    return fromOneOf(in, ids, seen::sharers(ids, kMaxChannels));
}

// The participant id of the name the payload begins with (up to its NUL or
// the end, cut to 255 bytes); 0 for none.
uint32_t payloadNameId(const Arrival &in)
{
    const unsigned char *begin = in.m + msg::kHeaderBytes;
    const unsigned char *end = in.m + std::max(in.length, msg::kHeaderBytes);
    const int n = int(std::min<std::ptrdiff_t>(std::find(begin, end, 0) - begin, 255));
    return n > 0 ? calc_crc(reinterpret_cast<const char *>(begin), n) : 0;
}

} // namespace

bool backedEntry(const Arrival &in, bool inCall, uint32_t nowMs)
{
    if (!conference::hasMembers() && !inCall)
        return false;
    switch (in.h.word4) {
    case msg::kAnnounced:
        // By a member: over that member's link (never naming the member
        // itself), or relayed while some member has no link, whose
        // announcements cannot be told apart.
        if (!conference::hasMembers())
            return false;
        if (in.boundId != 0 && payloadNameId(in) == in.boundId)
            return false;
        return fromAMember(in);
    case msg::kListedByPartner: {
        // Only by the partner of this client's own call, soon after it was answered.
        const uint32_t partner = seen::joinPartner(nowMs);
        return partner != 0 && (in.serverLink || in.boundId == partner);
    }
    default:
        return false; // the accepted calls are this client's own, never another's
    }
}

bool moderatorNotice(const Arrival &in, uint32_t nowMs)
{
    // Rights come from the directory and travel as the member's own word; at
    // least the notice must come when a moderator sends it, from a member
    // that did not enter by an announcement that may be its own.
    return seen::isBacked(in.slot, in.h.word4) && seen::memberJoinedRecently(nowMs);
}

bool fromModerator(const Arrival &in)
{
    // And, when it has a direct link to this client, over it as its removals go.
    return seen::isModerator(in.slot, in.h.word4) && onMembersWay(in.link, in.serverLink, in.h.word4);
}

bool moderatorOrder(const Arrival &in)
{
    if (in.h.word4 != crc_of_num(0))
        return true; // a member's own state
    if (!conference::hasMembers())
        return false;
    // The order names no sender: it must have come the way one of the
    // moderators sends, or, allowing (which answers a raised hand, granted by
    // every member of a small conference), the way any member sends.
    uint32_t ids[kMaxChannels];
    if (fromOneOf(in, ids, seen::moderators(ids, kMaxChannels)))
        return true;
    return allowingOrder(in.h.word8) && conference::smallConference() && fromAMember(in);
}

bool fromSharer(const Arrival &in)
{
    return conference::hasMembers() && fromASharer(in);
}

bool controlRecord(const Arrival &in, bool sharing)
{
    if (!conference::hasMembers())
        return false;
    const int kind = int(in.h.word8 & 0xFF);
    if (kind == kPointerRecord)
        return fromASharer(in); // for a viewer of a member's share
    if (!isInputRecord(kind) || !sharing)
        return false;
    // Input for this client's share: from the member it granted control, over
    // that member's link, the one way it cannot be anybody's.
    const uint32_t holder = ops::remoteControlHolder();
    return holder != 0 && !in.serverLink && in.boundId == holder;
}

bool sharingGrant(const Arrival &in)
{
    if (!conference::hasMembers())
        return false;
    // A grant concerns a member's share and comes from it.
    const bool grant = in.h.word4 == crc_of_num(0) && in.h.word8 == 0;
    return !grant || fromASharer(in);
}

bool pacedRequest(seen::RequestKind kind, const Arrival &in, uint32_t nowMs)
{
    // Word 4 of a non-member is anybody's: all of them share slot 0.
    return seen::admitRequest(kind, in.slot >= 1 ? in.slot : 0, nowMs);
}

bool namedSender(const Arrival &in)
{
    if (in.slot >= 1)
        return true;
    return in.h.word4 != crc_of_num(0) && in.h.word4 != 0 && payloadNameId(in) == in.h.word4;
}

bool acceptsOwnInvitation(const Arrival &in, int callState, const std::string &partner)
{
    // Only the callee of this client's outstanding invitation accepts; its
    // name is the whole payload (the row's length rule).
    const char *name = reinterpret_cast<const char *>(in.m + msg::kHeaderBytes);
    return callState == 1 && !partner.empty() && partner == name;
}

bool refusesOwnCall(const Arrival &in, int callState, const std::string &partner)
{
    return callState != 0 && !partner.empty() && in.h.word8 == 0;
}

bool RefreshPacing::admit(Which which, uint32_t nowMs)
{
    if (m_seen[which] && nowMs - m_at[which] < kRefreshIntervalMs) {
        m_held[which] = true; // one goes out when the interval ends
        return false;
    }
    m_seen[which] = true;
    m_at[which] = nowMs;
    m_held[which] = false;
    return true;
}

bool RefreshPacing::takeDue(Which which, uint32_t nowMs)
{
    if (!m_held[which] || nowMs - m_at[which] < kRefreshIntervalMs)
        return false;
    m_held[which] = false;
    m_at[which] = nowMs;
    return true;
}

} // namespace rules
