#pragma once
// What this client knows of its conference: how many members its table
// lists and the conference sizes the rules ask about. Any thread.

namespace conference {

// The members the participant table lists (slots 1..99 in use).
int memberCount();
bool hasMembers();
// At most two other members: a conference of three or fewer, where every
// member grants a raised hand by itself.
bool smallConference();
// At most one other member: a call of two, or nobody yet.
bool atMostOneOther();

} // namespace conference
