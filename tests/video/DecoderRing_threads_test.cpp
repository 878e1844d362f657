// The play-out ring under concurrent use: the network thread queues access
// units while the session's thread plays them out and the engine closes the
// stream now and then. Run under the thread checker.

#include "engine/ChannelTable.h"
#include "engine/Ckorvan.h"
#include "video/DecoderSession.h"
#include "video/VideoMessages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

TEST(DecoderRing, QueueingPlayingAndClosingRace)
{
    clr_numlist("Ann/ann@example.org");
    ASSERT_EQ(set_cname("Bob/bob@example.org"), 1);
    std::atomic<int> requests{0};
    video::VideoSenders senders;
    // Neither fake sender passes anything on. toSlot counts the messages whose first byte marks a
    // key picture request, in an atomic because sessions send from other threads.
    senders.toAll = [](const uint8_t *, int, int, bool) { return 0; };
    senders.toSlot = [&](const uint8_t *m, int, int, int, bool) {
        requests += m[0] == msg::kKeyPictureRequest;
        return 0;
    };
    // The new senders hold a reference to the local counter, so the previous ones must be back in
    // place before this function returns.
    const video::VideoSenders previous = video::setVideoSenders(senders);

    for (int stream = 0; stream < 2; ++stream) {
        int err = 0;
        std::shared_ptr<IDecoderSession> session =
            Thread::shared(new DecoderSession(nullptr, stream, 1, err), DecoderSession::kStopWaitMs);
        auto *dec = static_cast<DecoderSession *>(session.get());
        decoder[stream].set(1, session);
        session->start();

        std::atomic<bool> producing{true};
        // The flag is read after each 3 ms sleep, so closing overlaps the whole production and
        // ends soon after the last unit.
        std::thread closer([&] {
            while (producing) {
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
                session->close();
            }
        });
        std::thread network([&] {
            video::VideoPacketHeader h;
            h.type = stream == 1 ? msg::kVideoStream1 : msg::kVideoLevel0;
            h.length = 16;
            h.last = true;
            std::vector<uint8_t> m(kExtraDataSize + 16, 0x9A);
            for (int i = 0; i < 400; ++i) {
                // The counter wraps at 16, so unit 16 carries 0 again; the clock reaches 399 * 33
                // = 13167 and stays below its modulus.
                h.counter = i % 16;
                h.clock = (i * 33) % 16384;
                h.write(m.data());
                m[kExtraDataSize] = 0x65;  // an IDR slice that does not decode
                session->PlayFrame(m.data(), 16, 1, h.clock, h.counter);
            }
            producing = false;
        });
        network.join();
        closer.join();
        // The queue gets up to 2000 * 10 ms = 20 s to drain; the check after the loop tells an
        // empty queue from a timeout.
        for (int i = 0; i < 2000 && dec->waitingUnits() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(dec->waitingUnits(), 0);
        decoder[stream].clear();
        session.reset();
    }
    EXPECT_GT(requests.load(), 0);
    video::setVideoSenders(previous);
}

} // namespace
