#pragma once
// The participant (channel-name) table and the video-slot table. Process-wide
// free functions; one table mutex guards both and is always the innermost
// lock: no function calls out while holding it.

#include <cstdint>
#include <string>

constexpr int kMaxChannels = 100;      // slot 0 = own name, 1..99 members
constexpr int kMaxNameBytes = 255;     // a slot holds at most 255 bytes + NUL
constexpr int kMaxVideoSlots = 16;

// Reflected CRC-32 (0xEDB88320, initial 0xFFFFFFFF) without the final
// inversion: the participant id of a conference name. 0 for a null pointer
// (or a negative length), 0xFFFFFFFF for length 0.
uint32_t calc_crc(const void *data, int length);

// Clears all slots and enters the own name in slot 0. A name longer than 255
// bytes is cut there and its id computed from the stored text.
void clr_numlist(const char *ownName);

// Slot 1..99 of `name`, entering it in the lowest free slot if absent; -1 when
// the table is full, for null and for names longer than 255 bytes (refused
// rather than cut, so two long names never collapse into one member).
int set_cname(const char *name);

// Frees the slot of `name` and returns it; -1 when absent or null.
int rel_cname(const char *name);

// Slot 1..99 whose name equals `name`; -1 when absent or null.
int num_of_cname(const char *name);

// Lowest slot 1..99 holding `id`; -1 when absent or when `id` is 0.
int num_of_crc(uint32_t id);

// The slot's own storage ("" for a free slot, a negative slot or one above 99).
// The text changes when the slot is reused; a reader on another thread than
// the membership code should use cname_copy_of_num instead.
const char *cname_of_num(int slot);

// A copy of the slot's name taken under the table mutex.
std::string cname_copy_of_num(int slot);

// The slot's id (0 for free, negative or above 99).
uint32_t crc_of_num(int slot);

// Number of free slots among 1..99.
int get_free_chan();

// Sets all 16 video entries free.
void clr_videolist();

// Stores slot + 100 x stream in the lowest free entry and returns its index;
// -1 when all are used, for a slot outside 0..99 or a stream other than 0/1.
int set_video(int slot, int stream);

// Frees the lowest entry equal to slot + 100 x stream; its index or -1.
int rel_video(int slot, int stream);

// Number of entries in use (not free ones).
int get_free_video();

// Index of the lowest entry equal to slot + 100 x stream; -1 when none or when
// the slot is negative.
int video_of_num(int slot, int stream);

// The raw entry at `index` (-1 free, -1 for an index outside 0..15).
int video_entry(int index);
