// Allocation, the network mutex and the statistics hook.

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "engine/enet/enet.h"

namespace {
// Guards every host, peer and packet of the process, and the TCP fallback
// socket of the server session. Not recursive: nothing inside the transport
// takes it twice.
std::mutex g_networkMutex;
// Atomic so it may be set with or without the network mutex held.
std::atomic<ENetStatistikUpdateHook> g_statistikUpdate{nullptr};
} // namespace

void enterCriticalSection() { g_networkMutex.lock(); }
void leaveCriticalSection() { g_networkMutex.unlock(); }

void enet_set_statistik_update(ENetStatistikUpdateHook hook) { g_statistikUpdate = hook; }

// Called by the packing step with the network mutex held.
void enet_statistik_update_call(int rtt_ms, float loss)
{
    ENetStatistikUpdateHook hook = g_statistikUpdate;
    if (hook)
        hook(rtt_ms, loss);
}

// Allocation failure is reported to the caller, which drops what it was
// building; the transport never ends the process for it.
void* enet_malloc(size_t size) { return std::malloc(size); }
void enet_free(void* memory) { std::free(memory); }

int enet_initialize() { return 0; }
void enet_deinitialize() {}
