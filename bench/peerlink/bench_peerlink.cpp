// What the direct-link rule costs every received message: the dispatcher
// asks which link a message came on and, for a direct link, whether word 4
// names the link's member, before the message reaches its handler. Speech
// (18) and quality (6) messages from a member over the fallback, the server
// link and the member's direct link.

#include "engine/BaseTCP.h"
#include "engine/ChannelTable.h"
#include "engine/Dispatcher.h"
#include "engine/enet/enet.h"
#include "tests/support/RecordingFront.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

const char *kOwn = "Own/own@example.org";
const char *kBob = "Bob/bob@example.org";

class QuietFront : public testsupport::RecordingFront
{
public:
    using RecordingFront::RecordingFront;
    void event_conn_quality(int, int) override {}
};

class Session : public Dispatcher
{
public:
    explicit Session(Ckorvan *engine) : Dispatcher(engine) {}

protected:
    void demux_media(ENetPeer *, int slot, const unsigned char *, int) override { benchmark::DoNotOptimize(slot); }
};

void BM_DispatchFromMember(benchmark::State &state)
{
    clr_numlist(kOwn);
    set_cname(kBob);
    const uint32_t bob = calc_crc(kBob, int(std::strlen(kBob)));
    QuietFront front(kOwn);
    Session session(&front);
    ENetPeer server{}, direct{};
    BaseTCP::setLinkId(&direct, bob);
    enterCriticalSection();
    BaseTCP::usl_peer = &server;
    leaveCriticalSection();
    ENetPeer *links[3] = {nullptr, &server, &direct};
    ENetPeer *link = links[state.range(0)];
    std::vector<unsigned char> m(msg::kHeaderBytes + (state.range(1) == 18 ? 100 : 0), 0);
    msg::writeHeader(m.data(), uint8_t(state.range(1)), bob, state.range(1) == 18 ? 100u : 3u);
    for (auto _ : state)
        session.demux_data(link, m.data(), int(m.size()));
    enterCriticalSection();
    BaseTCP::usl_peer = nullptr;
    leaveCriticalSection();
    clr_numlist(kOwn);
}
// Link: 0 fallback, 1 server link, 2 direct link; message type.
BENCHMARK(BM_DispatchFromMember)->ArgsProduct({{0, 1, 2}, {18, 6}});

} // namespace
BENCHMARK_MAIN();
