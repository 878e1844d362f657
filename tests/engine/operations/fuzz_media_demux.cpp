// Fuzzes the media, file and sharing messages through the real dispatcher to
// receivers that read every byte they are handed. The first byte picks the
// link (server, fallback, Bob's or Carol's direct link), the sharing state,
// the remote-control grant and the SIP flag; the rest is the message, taken
// as it is and as a received frame.

#include "MediaFixture.h"

#include <cstddef>
#include <cstdint>

using namespace opstest;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static MediaWorld *world = new MediaWorld;
    if (size < 1)
        return 0;
    const uint8_t control = data[0];
    ++data;
    --size;
    ENetPeer *links[4] = {&world->serverLink, nullptr, &world->bobLink, &world->carolLink};
    ENetPeer *link = links[control & 3];
    world->front->m_share = (control & 4) != 0;
    world->front->m_sip = (control & 8) != 0;
    if (control & 16)
        ops::grantRemoteControl(idOf((control & 32) ? kBob : kCarol));
    else
        ops::clearRemoteControl();
    world->clock.advance(1000);

    std::vector<unsigned char> exact(data, data + size);
    world->session->demux_data(link, exact.data(), int(exact.size()));

    static unsigned char plain[msg::kHeaderBytes + msg::kMaxUdpPlainPayload + 16];
    const int n = msg::openFrame(exact.data(), int(exact.size()), plain, msg::kMaxUdpPlainPayload);
    if (n >= 0)
        world->session->demux_data(link, plain, n);

    world->front->end_bandwidth_limit();
    for (auto &e : world->encoders)
        e->drain();
    // Nothing a run leaves in the doubles' logs may pile up over millions of runs.
    world->log.clear();
    world->sharing.log.clear();
    world->services.serverLog.clear();
    if (testsupport::FakeAudioHub *hub = world->services.lastHub.load())
        hub->log.clear();
    world->front->clearEvents();
    return 0;
}
