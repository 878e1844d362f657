#include "SenderRules.h"

#include "engine/ChannelTable.h"

#include <mutex>

namespace seen {
namespace {

struct State {
    uint32_t moderator[kMaxChannels] = {};
    uint32_t sharer[kMaxChannels] = {};
    uint32_t backed[kMaxChannels] = {};
    uint32_t joinPartner = 0;
    uint32_t joinedAt = 0;
    bool anyJoined = false;
    uint32_t memberJoinedAt = 0;
};

std::mutex g_mutex; // guards g_state
State g_state;

bool validSlot(int slot)
{
    return slot >= 1 && slot < kMaxChannels;
}

using Slots = uint32_t[kMaxChannels];

void mark(Slots State::*which, int slot, uint32_t id, bool on)
{
    if (!validSlot(slot))
        return;
    std::lock_guard<std::mutex> lock(g_mutex);
    (g_state.*which)[slot] = on ? id : 0;
}

bool marked(Slots State::*which, int slot, uint32_t id)
{
    if (!validSlot(slot) || id == 0)
        return false;
    std::lock_guard<std::mutex> lock(g_mutex);
    return (g_state.*which)[slot] == id;
}

int marked(Slots State::*which, uint32_t *out, int capacity)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    int n = 0;
    for (int s = 1; s < kMaxChannels && n < capacity; ++s)
        if ((g_state.*which)[s] != 0)
            out[n++] = (g_state.*which)[s];
    return n;
}

} // namespace

void setModerator(int slot, uint32_t id, bool on)
{
    mark(&State::moderator, slot, id, on);
}

bool isModerator(int slot, uint32_t id)
{
    return marked(&State::moderator, slot, id);
}

int moderators(uint32_t *out, int capacity)
{
    return marked(&State::moderator, out, capacity);
}

void setBacked(int slot, uint32_t id)
{
    mark(&State::backed, slot, id, true);
}

bool isBacked(int slot, uint32_t id)
{
    return marked(&State::backed, slot, id);
}

void setSharer(int slot, uint32_t id, bool on)
{
    mark(&State::sharer, slot, id, on);
}

bool isSharer(int slot, uint32_t id)
{
    return marked(&State::sharer, slot, id);
}

int sharers(uint32_t *out, int capacity)
{
    return marked(&State::sharer, out, capacity);
}

void noteJoinedByCall(uint32_t partnerId, uint32_t nowMs)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_state.joinPartner = partnerId;
    g_state.joinedAt = nowMs;
}

uint32_t joinPartner(uint32_t nowMs)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_state.joinPartner == 0 || nowMs - g_state.joinedAt > kJoinWindowMs)
        return 0;
    return g_state.joinPartner;
}

void memberSpoke(uint32_t id)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (id != 0 && id == g_state.joinPartner)
        g_state.joinPartner = 0;
}

void noteMemberJoined(uint32_t nowMs)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_state.anyJoined = true;
    g_state.memberJoinedAt = nowMs;
}

bool memberJoinedRecently(uint32_t nowMs)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_state.anyJoined && nowMs - g_state.memberJoinedAt <= kJoinWindowMs;
}

void forgetSlot(int slot)
{
    if (!validSlot(slot))
        return;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_state.moderator[slot] = 0;
    g_state.sharer[slot] = 0;
    g_state.backed[slot] = 0;
}

void clear()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_state = State();
}

} // namespace seen
