// Shows the engine spine at work: participant ids and table slots, the
// bit-rate ladder, member rate requests, the command queue of a worker and
// the classification of typed addresses. Layers above the engine that do not
// exist yet are played by the test doubles, which record what they were told.

#include "Helper.h"
#include "engine/ChannelTable.h"
#include "engine/Ckorvan.h"
#include "tests/support/RecordingFront.h"
#include "tests/support/ServiceDoubles.h"

#include <QCoreApplication>

#include <cstdio>
#include <string>

using namespace testsupport;

namespace {

void section(const char *title)
{
    std::printf("\n== %s ==\n", title);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ScopedServices services;
    services.settingsDouble.set("Bit Rate", 320);

    RecordingFront front("Alice Example/alice@example.org");
    m_korvan = &front;
    auto encoder = std::make_shared<FakeEncoderSession>(0, 0, 0);
    m_pVideoEncSession[0].set(encoder);
    front.init(5700);

    section("participant table");
    std::printf("own name  slot 0  id %08x  %s\n", crc_of_num(0), cname_of_num(0));
    const char *members[] = {"Bob Example/bob@example.org", "Carol Example/carol@example.org",
                             "sip:1234@gateway.example.org"};
    for (const char *m : members) {
        int slot = set_cname(m);
        std::printf("%-34s -> slot %d  id %08x\n", m, slot, crc_of_num(slot));
    }
    int again = set_cname(members[0]);
    std::printf("free slots: %d; Bob again -> slot %d\n", get_free_chan(), again);
    int left = rel_cname(members[0]);
    int dave = set_cname("Dave Example/dave@example.org");
    std::printf("Bob leaves (slot %d); Dave -> slot %d\n", left, dave);
    int camera = set_video(2, 0);
    int second = set_video(2, 1);
    std::printf("video items: Carol camera -> item %d, Carol second stream -> item %d, in use %d\n", camera,
                second, get_free_video());

    section("bit-rate ladder (total kbit/s -> speech quality, frame rate, video kbit/s)");
    for (float t : {1000.0f, 320.0f, 256.0f, 128.0f, 64.0f, 48.0f, 0.0f}) {
        front.set_totalbitrate(t, false);
        std::printf("%7.1f -> quality %2d, %4.1f fps, video %6.1f, send rate %6.1f\n", double(t),
                    services.lastHub.load()->lastQuality.load(), double(front.frameRate()),
                    double(front.videoRate()), double(AS_kbps.load()));
    }
    front.set_totalbitrate(320, false);

    section("member rate requests");
    const char *carol = members[1];
    uint32_t carolId = crc_of_num(num_of_cname(carol));
    uint32_t daveId = crc_of_num(num_of_cname("Dave Example/dave@example.org"));
    front.max_bandwidth_request(200, 1, carolId);
    front.max_bandwidth_request(300, 1, daveId);
    front.max_bandwidth_request(150, 1, daveId);
    std::printf("limit %d kbit/s set by %08x\n", front.bandwidthLimit(), front.limitOwner());
    front.end_bandwidth_limit();
    std::printf("owner left: limit %d, video rate back to %.1f\n", front.bandwidthLimit(),
                double(front.videoRate()));

    section("commands the camera encoder received");
    for (ThreadMessage m : encoder->drain())
        std::printf("code %d parameter %d\n", m.code(), m.param());

    section("typed addresses");
    const char *names[] = {"none", "other", "e-mail", "number", "IPv4", "IPv4:port", "name", "IPv6"};
    for (const char *a : {"bob@example.org", "192.168.1.20", "192.168.1.20:3443", "fe80::1", "0049-30-1234",
                          "Bob Example", "a@b"})
        std::printf("%-20s %s\n", a, names[whatis_addr(a)]);

    section("engine events seen by the front");
    front.event_call_failed(carol, Ckorvan::REJECT_REASON_CALL_IN_PROGRESS, "busy");
    front.event_voice_activity(2, true);
    for (const auto &e : front.events()) {
        std::string line = e.name;
        for (const auto &a : e.args)
            line += " " + a;
        std::printf("%s\n", line.c_str());
    }

    section("what is not there yet");
    std::printf("server session, calls and media: the engine reaches them through\n"
                "interfaces that later work fills; no conference runs yet.\n");

    front.deinit();
    m_korvan = nullptr;
    return 0;
}
