/*
 * Maps conference members to numbered slots with their names and ids, and video streams to a
 * separate list of entries. A member's id is a checksum of the name, stored when the slot is
 * filled, so lookups by name and by id agree. Slot 0 holds the own name and is skipped by the
 * searches; members start at 1. One mutex covers both tables, and each public function that
 * touches them takes it once. clr_numlist resets names and ids, clr_videolist the video list, and
 * neither touches the other.
 */
#include "ChannelTable.h"

#include <array>
#include <cstring>
#include <mutex>

namespace {

// Built exactly once on first use (thread-safe static initialisation).
const std::array<uint32_t, 256> &crcTable()
{
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            // One round per bit of the byte. For n = 128, seven shifts bring it down to 1 and the
            // eighth yields 0xEDB88320.
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    return table;
}

struct Tables {
    std::mutex mutex; // guards everything below; the innermost lock of the engine
    char names[kMaxChannels][kMaxNameBytes + 1] = {};
    uint32_t ids[kMaxChannels] = {};
    // Each entry is slot + 100 * stream, or -1 when free.
    int video[kMaxVideoSlots];
    // Zero would read as stream 0 of slot 0, so the entries must start at -1.
    Tables()
    {
        for (int &v : video)
            v = -1;
    }
};

Tables &tables()
{
    static Tables t;
    return t;
}

// Length of `name` if it fits a slot, else -1 (reads at most 256 bytes).
int fittingLength(const char *name)
{
    const void *nul = std::memchr(name, 0, kMaxNameBytes + 1);
    return nul ? int(static_cast<const char *>(nul) - name) : -1;
}

// The caller holds the mutex. The own name in slot 0 is never found.
int findName(const Tables &t, const char *name)
{
    for (int i = 1; i < kMaxChannels; ++i)
        if (t.names[i][0] && std::strcmp(t.names[i], name) == 0)
            return i;
    return -1;
}

} // namespace

// CRC-32 without the usual final inversion: "123456789" gives 0x340BC6D9, not 0xCBF43926. Ids are
// compared with ids from other clients, so the difference must stay. Empty input returns the start
// value 0xFFFFFFFF.
uint32_t calc_crc(const void *data, int length)
{
    if (!data || length < 0)
        return 0;
    const auto &t = crcTable();
    const auto *p = static_cast<const unsigned char *>(data);
    uint32_t crc = 0xFFFFFFFFu;
    for (int i = 0; i < length; ++i)
        crc = t[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

void clr_numlist(const char *ownName)
{
    Tables &t = tables();
    std::lock_guard<std::mutex> lock(t.mutex);
    std::memset(t.names, 0, sizeof t.names);
    std::memset(t.ids, 0, sizeof t.ids);
    if (!ownName)
        return;
    // The own name is cut rather than refused: slot 0 must hold something.
    std::size_t n = strnlen(ownName, kMaxNameBytes);
    std::memcpy(t.names[0], ownName, n);
    t.names[0][n] = 0;
    if (n)
        t.ids[0] = calc_crc(t.names[0], int(n));
}

// Returns the slot the name already has, else the lowest free one, or -1 when full. Search and
// claim happen under one lock, so two threads adding the same name get the same slot.
int set_cname(const char *name)
{
    if (!name)
        return -1;
    int len = fittingLength(name);
    if (len < 0)
        return -1;
    Tables &t = tables();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (len > 0) {
        int found = findName(t, name);
        if (found >= 0)
            return found;
    }
    for (int i = 1; i < kMaxChannels; ++i) {
        if (t.names[i][0] == 0) {
            if (len == 0)
                return -1; // an empty name would read as a free slot
            std::memcpy(t.names[i], name, std::size_t(len) + 1);
            t.ids[i] = calc_crc(name, len);
            return i;
        }
    }
    return -1;
}

int rel_cname(const char *name)
{
    if (!name || fittingLength(name) <= 0)
        return -1;
    Tables &t = tables();
    std::lock_guard<std::mutex> lock(t.mutex);
    int i = findName(t, name);
    if (i >= 0) {
        // Clearing the first byte is enough, since that byte alone marks a slot as free. The id
        // must go too, or num_of_crc would still find the member.
        t.names[i][0] = 0;
        t.ids[i] = 0;
    }
    return i;
}

int num_of_cname(const char *name)
{
    if (!name || fittingLength(name) <= 0)
        return -1;
    Tables &t = tables();
    std::lock_guard<std::mutex> lock(t.mutex);
    return findName(t, name);
}

int num_of_crc(uint32_t id)
{
    // Free slots hold id 0, so searching for it would return one of them.
    if (id == 0)
        return -1;
    Tables &t = tables();
    std::lock_guard<std::mutex> lock(t.mutex);
    for (int i = 1; i < kMaxChannels; ++i)
        if (t.ids[i] == id)
            return i;
    return -1;
}

// The pointer stays valid, but the text behind it changes when the slot is released or reused;
// cname_copy_of_num copies under the lock instead.
const char *cname_of_num(int slot)
{
    if (slot < 0 || slot >= kMaxChannels)
        return "";
    Tables &t = tables();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.names[slot];
}

std::string cname_copy_of_num(int slot)
{
    if (slot < 0 || slot >= kMaxChannels)
        return std::string();
    Tables &t = tables();
    std::lock_guard<std::mutex> lock(t.mutex);
    return std::string(t.names[slot]);
}

uint32_t crc_of_num(int slot)
{
    if (slot < 0 || slot >= kMaxChannels)
        return 0;
    Tables &t = tables();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.ids[slot];
}

// Slot 0 is not counted, so an empty table gives kMaxChannels - 1.
int get_free_chan()
{
    Tables &t = tables();
    std::lock_guard<std::mutex> lock(t.mutex);
    int n = 0;
    for (int i = 1; i < kMaxChannels; ++i)
        if (t.names[i][0] == 0)
            ++n;
    return n;
}

void clr_videolist()
{
    Tables &t = tables();
    std::lock_guard<std::mutex> lock(t.mutex);
    for (int &v : t.video)
        v = -1;
}

namespace {
bool validVideo(int slot, int stream)
{
    return slot >= 0 && slot < kMaxChannels && (stream == 0 || stream == 1);
}
} // namespace

int set_video(int slot, int stream)
{
    if (!validVideo(slot, stream))
        return -1;
    Tables &t = tables();
    std::lock_guard<std::mutex> lock(t.mutex);
    for (int i = 0; i < kMaxVideoSlots; ++i) {
        if (t.video[i] == -1) {
            // Slot 3 with stream 1 is stored as 103. Keys stay distinct only while slot numbers
            // are below 100. The same pair set twice takes two entries, and rel_video frees one
            // per call.
            t.video[i] = slot + 100 * stream;
            return i;
        }
    }
    return -1;
}

int rel_video(int slot, int stream)
{
    if (!validVideo(slot, stream))
        return -1;
    Tables &t = tables();
    std::lock_guard<std::mutex> lock(t.mutex);
    const int key = slot + 100 * stream;
    for (int i = 0; i < kMaxVideoSlots; ++i) {
        if (t.video[i] == key) {
            t.video[i] = -1;
            return i;
        }
    }
    return -1;
}

// Counts the entries in use: with two streams set it returns 2.
int get_free_video()
{
    Tables &t = tables();
    std::lock_guard<std::mutex> lock(t.mutex);
    int n = 0;
    for (int v : t.video)
        if (v != -1)
            ++n;
    return n;
}

int video_of_num(int slot, int stream)
{
    if (!validVideo(slot, stream))
        return -1;
    Tables &t = tables();
    std::lock_guard<std::mutex> lock(t.mutex);
    const int key = slot + 100 * stream;
    for (int i = 0; i < kMaxVideoSlots; ++i)
        if (t.video[i] == key)
            return i;
    return -1;
}

// Returns the stored key, -1 for a free entry or a bad index. A key of 103 splits into slot 103 %
// 100 = 3 and stream 103 / 100 = 1.
int video_entry(int index)
{
    if (index < 0 || index >= kMaxVideoSlots)
        return -1;
    Tables &t = tables();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.video[index];
}
