#pragma once
// The call state: idle, calling (this client's invitation is out) or called
// (an invitation waits for the user's answer), with the pending partner's
// conference name. Shared by the call threads, the dispatcher, the
// membership code and the fronts; read and written only under its own
// mutex, which is never held while sending. Any thread.

#include <cstdint>
#include <string>

namespace callstate {

enum State { kIdle = 0, kCalling = 1, kCalled = 2 };

int state();
// Sets the state and, when `partner` is given, the partner name with it.
void set(int state, const char *partner);
// Copy of the pending partner's name; it stays after the state is idle
// again, until the next call.
std::string partner();
// The pending partner while the state is `state`, else empty.
std::string partnerWhile(int state);
// The state and its partner, read together.
struct Pending {
    int state = kIdle;
    std::string partner;
};
Pending pending();
// An invitation came (a client's or the gateway's): when no call is pending
// the state becomes "called" with `partner`; false, and nothing changes,
// while one is.
bool takeInvitation(const char *partner);
// Ends the pending call (state idle): its partner, empty when none was pending.
std::string end();
// Ends the pending call when `partner` is its partner; a member change that
// concerns somebody else leaves a call being set up alone.
void endWith(const char *partner);
// Counts the calls begun (every new pending partner). A hang-up ends the
// call state only when no call began while it ran.
uint32_t serial();
void endUnlessNewSince(uint32_t serial);

// An own SIP call is placed or an offered one is being accepted: only then
// are the gateway's SIP failure and member messages taken.
void setSipPending(bool pending);
bool sipPending();

} // namespace callstate
