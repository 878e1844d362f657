/*
 * Keeps one pending call as a state, a partner name and a serial, changed together under one mutex
 * so that no thread sees a new state with an old partner. Ending a call only resets the state; the
 * name stays readable.
 */
#include "CallState.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace callstate {
namespace {

std::mutex g_mutex; // guards the three below
int g_state = kIdle;
char g_partner[256] = {};
uint32_t g_serial = 0;
// Separate from the three above and atomic, so it needs no mutex.
std::atomic<bool> g_sipPending{false};

void setPartnerLocked(const char *partner)
{
    // Counts even when the same partner calls again.
    ++g_serial;
    std::strncpy(g_partner, partner, sizeof g_partner - 1);
    g_partner[sizeof g_partner - 1] = 0;
}

} // namespace

int state()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_state;
}

void set(int state, const char *partner)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_state = state;
    if (partner)
        setPartnerLocked(partner);
}

std::string partner()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_partner;
}

std::string partnerWhile(int state)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_state == state ? std::string(g_partner) : std::string();
}

Pending pending()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return {g_state, g_partner};
}

bool takeInvitation(const char *partner)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Test and claim share one lock, so of two simultaneous invitations just one succeeds.
    if (g_state != kIdle)
        return false;
    g_state = kCalled;
    setPartnerLocked(partner);
    return true;
}

std::string end()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    std::string was;
    if (g_state != kIdle)
        was = g_partner;
    g_state = kIdle;
    return was;
}

void endWith(const char *partner)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (partner && std::strcmp(partner, g_partner) == 0)
        g_state = kIdle;
}

uint32_t serial()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_serial;
}

// If the serial was 7 and an invitation has since made it 8, the new call is left alone.
void endUnlessNewSince(uint32_t serial)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_serial == serial)
        g_state = kIdle;
}

void setSipPending(bool pending)
{
    g_sipPending = pending;
}

bool sipPending()
{
    return g_sipPending.load();
}

} // namespace callstate
