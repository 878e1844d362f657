// Fuzzes the direct-link handlers as the dispatcher reaches them: offers,
// hellos and NAT orders (the first byte picks the type) read by the real
// handlers, with the offer's texts also put through the connect policy and
// the numeric address resolution.

#include "tests/engine/messages/DispatchFixture.h"

#include "engine/ConferenceRecord.h"
#include "engine/PeerLink.h"

#include <cstddef>
#include <cstdint>

using namespace msgtest;

namespace {

class LinkSession : public DispatchSession, public Dispatcher
{
public:
    explicit LinkSession(Ckorvan *engine) : Dispatcher(engine, this) {}
};

struct World {
    World()
    {
        installTestKey();
        clr_numlist("Own/own@example.org");
        set_cname("Bob/bob@example.org");
    }
    TestEngine engine{"Own/own@example.org"};
    LinkSession session{&engine};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static World *world = new World;
    if (size < 1)
        return 0;
    static const uint8_t types[4] = {msg::kPeerLinkOffer, msg::kPeerLinkHello, msg::kCallLinkHello,
                                     msg::kNatOpening};
    std::vector<unsigned char> m(data + 1, data + size);
    if (m.size() >= msg::kHeaderBytes) {
        m[0] = types[data[0] & 3];
        // Half the messages come from the member.
        if (data[0] & 4)
            msg::writeU32(m.data() + 4, idOf("Bob/bob@example.org"));
    }
    world->session.demux_data(nullptr, m.data(), int(m.size()));

    peerlink::Offer offer;
    if (peerlink::parseOffer(m.data(), int(m.size()), &offer)) {
        peerlink::shouldConnect(data[0] >> 4, offer.publicAddress, offer.localAddress, offer.localAddress,
                                offer.publicAddress);
        ENetAddress out[peerlink::kMaxNatAddresses];
        peerlink::numericAddresses(offer.publicAddress, offer.port, out, peerlink::kMaxNatAddresses);
    }
    conference::clear();
    return 0;
}
