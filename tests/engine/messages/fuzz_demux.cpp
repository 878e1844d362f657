// Fuzzes the receive path: a datagram opened as a frame and dispatched, the
// same bytes as a fallback stream, against a recording test engine with two
// members. The first byte picks the link and the call state.

#include "DispatchFixture.h"
#include "engine/enet/enet.h"

#include <cstddef>
#include <cstdint>

using namespace msgtest;

namespace {

struct World {
    World()
    {
        installTestKey();
        clr_numlist("Own/own@example.org");
        set_cname("Bob/bob@example.org");
        set_cname("Carol/carol@example.org");
        // The direct link is Bob's, so what it carries reaches the handlers.
        BaseTCP::setLinkId(&direct, idOf("Bob/bob@example.org"));
    }
    TestEngine engine{"Own/own@example.org"};
    TestSession session{&engine};
    ENetPeer direct{};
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
    callstate::set(control & 3, (control & 3) ? "Bob/bob@example.org" : "");
    callstate::setSipPending(control & 4);
    ENetPeer *link = (control & 8) ? &world->direct : nullptr;

    // As a plain message, exactly as long as the input.
    std::vector<unsigned char> exact(data, data + size);
    world->session.demux_data(link, exact.data(), int(exact.size()));

    // As a received frame.
    static unsigned char plain[msg::kHeaderBytes + msg::kMaxUdpPlainPayload + 16];
    const int n = msg::openFrame(exact.data(), int(exact.size()), plain, msg::kMaxUdpPlainPayload);
    if (n >= 0)
        world->session.demux_data(link, plain, n);

    // As a fallback stream.
    msg::FallbackReader reader;
    static unsigned char message[msg::FallbackReader::kMessageCapacity];
    size_t at = 0;
    while (at < size) {
        const int took = reader.feed(data + at, int(size - at));
        at += size_t(took);
        int length = 0;
        const auto r = reader.next(message, &length);
        if (r == msg::FallbackReader::Broken || (r == msg::FallbackReader::NeedMore && took == 0))
            break;
        if (r == msg::FallbackReader::Message)
            world->session.demux_data(nullptr, message, length);
    }
    world->engine.clearEvents();
    world->engine.calls.clear();
    return 0;
}
