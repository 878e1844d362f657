/*
 * Keeps, per member slot, which id sits there, whether it has been heard and when its video last
 * came, all inside the conference record reached through conference::with. entered() starts an
 * entry, heard() settles it, and dueForLookUp() followed by lookedUp() decides about the silent
 * ones. videoArrived() and videoEnded() track the two streams of a slot, and idleVideo() ends
 * those that went quiet.
 */
#include "MemberActivity.h"

#include "engine/ConferenceRecord.h"

namespace activity {
namespace {

using conference::Record;

bool validStream(int stream)
{
    return stream == 0 || stream == 1;
}

conference::Activity &entry(Record &r, int slot)
{
    return r.members[slot].activity;
}

} // namespace

void entered(int slot, uint32_t id, bool vouched, uint32_t nowMs)
{
    if (!conference::isMemberSlot(slot) || id == 0)
        return;
    conference::with([&](Record &r) {
        conference::Activity &e = entry(r, slot);
        // The same member entered again keeps its heard flag, timer and video state. Vouching is
        // only ever gained here, so a later unvouched entry does not take it back.
        if (e.id == id) {
            e.vouched = e.vouched || vouched;
            return;
        }
        e = conference::Activity{};
        e.id = id;
        e.vouched = vouched;
        e.since = nowMs;
    });
}

void heard(int slot, uint32_t id)
{
    if (!conference::isMemberSlot(slot))
        return;
    conference::with([&](Record &r) {
        // A late message from the slot's former member must not count for the new one.
        if (entry(r, slot).id == id)
            entry(r, slot).heard = true;
    });
}

int dueForLookUp(uint32_t nowMs, int *members, uint32_t *ids, int capacity)
{
    return conference::with([&](Record &r) {
        int n = 0;
        for (int slot = 1; slot < kMaxChannels && n < capacity; ++slot) {
            conference::Activity &e = entry(r, slot);
            // The unsigned difference survives the clock's wrap: since 0xFFFFF000 and now
            // 0x00004000 give 0x5000, 20480 ms, which is due.
            if (e.id == 0 || e.vouched || e.heard || nowMs - e.since < kSilentEntryMs)
                continue;
            e.asked = true;
            e.since = nowMs;
            members[n] = slot;
            ids[n] = e.id;
            ++n;
        }
        return n;
    });
}

bool lookedUp(int slot, uint32_t id, bool found)
{
    if (!conference::isMemberSlot(slot))
        return false;
    return conference::with([&](Record &r) {
        conference::Activity &e = entry(r, slot);
        // An answer counts once, and only while the id that was asked about still holds the slot.
        if (e.id != id || !e.asked)
            return false;
        e.asked = false;
        if (found) {
            e.vouched = true;
            return false;
        }
        return !e.heard;
    });
}

void videoArrived(int slot, int stream, uint32_t nowMs)
{
    if (!conference::isMemberSlot(slot) || !validStream(stream))
        return;
    conference::with([&](Record &r) {
        entry(r, slot).video[stream] = true;
        entry(r, slot).videoAt[stream] = nowMs;
    });
}

void videoEnded(int slot, int stream)
{
    if (!conference::isMemberSlot(slot) || !validStream(stream))
        return;
    conference::with([&](Record &r) { entry(r, slot).video[stream] = false; });
}

int idleVideo(uint32_t nowMs, int *members, int *streams, int capacity)
{
    return conference::with([&](Record &r) {
        int n = 0;
        for (int slot = 1; slot < kMaxChannels; ++slot)
            for (int stream = 0; stream < 2 && n < capacity; ++stream) {
                conference::Activity &e = entry(r, slot);
                if (!e.video[stream] || nowMs - e.videoAt[stream] < kVideoIdleMs)
                    continue;
                // Clearing the flag reports a stream once; streams beyond the capacity keep theirs
                // for the next call.
                e.video[stream] = false;
                members[n] = slot;
                streams[n] = stream;
                ++n;
            }
        return n;
    });
}

} // namespace activity
