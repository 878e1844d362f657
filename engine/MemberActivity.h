#pragma once
// What each member has sent this client so far, for what the member may
// cost it. A member entered on another member's word that never sends
// anything is looked up at the server after a while and dropped when the
// server does not know it; a video stream that stops arriving gives its
// decoder session back. Any thread; kept in the conference record.

#include <cstdint>

namespace activity {

// An entry silent this long is looked up; an unanswered look-up is asked
// again after as long.
constexpr uint32_t kSilentEntryMs = 20000;
// A stream without video this long has stopped (senders send pictures
// continuously and announce the end of a stream).
constexpr uint32_t kVideoIdleMs = 10000;

// A member entered `slot`. `vouched`: entered by this client's own call or by
// its server (the SIP gateway), so it is never looked up.
void entered(int slot, uint32_t id, bool vouched, uint32_t nowMs);
// A message that names member `id` in `slot` as its sender was taken.
void heard(int slot, uint32_t id);

// Entries due for a look-up: not vouched, silent since they entered, not
// asked in the last kSilentEntryMs. They count as asked from now on.
// Returns how many (at most `capacity`).
int dueForLookUp(uint32_t nowMs, int *members, uint32_t *ids, int capacity);
// The server's answer for the entry: a member it knows is kept for good.
// True when the entry is to be dropped (unknown and still silent).
bool lookedUp(int slot, uint32_t id, bool found);

// Video of `stream` arrived from `slot`.
void videoArrived(int slot, int stream, uint32_t nowMs);
// The stream's session went (its end was announced).
void videoEnded(int slot, int stream);
// Streams without video for kVideoIdleMs; they count as ended. Returns how
// many (at most `capacity`).
int idleVideo(uint32_t nowMs, int *members, int *streams, int capacity);

// An entry goes when its member leaves (conference::forget), all of them at
// the hang-up (conference::clear).

} // namespace activity
