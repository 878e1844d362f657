// Fuzzes the membership and call code from the network side: a run of
// messages (each a length byte and that many bytes) through the dispatcher
// into the real membership, hang-up and SIP handling, starting from a small
// conference with a call in some state. What it sends is read back whole.

#include "PayloadCipher.h"
#include "engine/BaseTCP.h"
#include "engine/CallState.h"
#include "engine/CallTCP.h"
#include "engine/ChannelTable.h"
#include "engine/Dispatcher.h"
#include "tests/support/RecordingFront.h"

#include <cstddef>
#include <cstdint>

namespace {

const char *const kOwn = "Own/own@example.org";

struct World {
    World()
    {
        unsigned char key[kPayloadKeyBytes];
        for (int i = 0; i < kPayloadKeyBytes; ++i)
            key[i] = uint8_t(0x3C ^ (i * 5));
        setPayloadKey(key);
        BaseTCP::setFallbackConnected(true);
    }
    testsupport::RecordingFront engine{kOwn};
    Dispatcher dispatcher{&engine};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static World *world = new World;
    if (size < 1)
        return 0;
    const uint8_t control = data[0];
    ++data;
    --size;
    clr_numlist(kOwn);
    if (control & 16)
        set_cname("Bob/bob@example.org");
    if (control & 32)
        set_cname("12/sip:12@gw");
    callstate::set(control & 3, (control & 3) ? "Bob/bob@example.org" : "");
    callstate::setSipPending(control & 4);

    size_t at = 0;
    while (at < size) {
        const size_t n = data[at++];
        const size_t take = n < size - at ? n : size - at;
        std::vector<unsigned char> m(data + at, data + at + take);
        world->dispatcher.demux_data(nullptr, m.data(), int(m.size()));
        at += take;
    }
    if (control & 8)
        acceptCall(&world->engine, kOwn);
    BaseTCP::takeFallbackOutput();
    world->engine.clearEvents();
    return 0;
}
