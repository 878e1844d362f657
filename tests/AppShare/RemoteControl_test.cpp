// Replaying control records through a recording injector: keys as text or
// as virtual keys while the command key is held, mouse records bounded by
// the shared picture, the wheel's signed deltas, records dropped while
// nothing is shared or the shared application is in the background; the
// sent record's layout; and, through the engine's dispatch, input taken
// only from the member granted control.

#include "AppShare/AppSharing.h"
#include "AppShare/InputInjector.h"
#include "AppShare/RemoteControl.h"
#include "AppShare/SharingPackets.h"

#include "tests/AppShare/SharingFixture.h"
#include "tests/engine/operations/MediaFixture.h"

#include <gtest/gtest.h>

#include <string>

using namespace sharetest;

namespace {

// Installs itself as the process's input injector for as long as it lives and writes each call
// down as a line of text, so a test can compare whole sequences, order included, and no real input
// is posted through it.
class RecordingInjector : public InputInjector
{
public:
    std::vector<std::string> log;
    // The nullptr initialiser of m_previous runs before this body, so what setInputInjector()
    // returns here is kept until the destructor hands it back.
    RecordingInjector() { m_previous = setInputInjector(this); }
    ~RecordingInjector() override { setInputInjector(m_previous); }
    void postText(char16_t unit, bool down) override
    {
        // The unit is logged as a number: 0xE9 reads "text 233".
        log.push_back("text " + std::to_string(int(unit)) + (down ? " down" : " up"));
    }
    void postVirtualKey(int code, bool down) override
    {
        log.push_back("key " + std::to_string(code) + (down ? " down" : " up"));
    }
    void postMouse(int event, int x, int y, int button) override
    {
        log.push_back("mouse " + std::to_string(event) + " at " + std::to_string(x) + "," + std::to_string(y) +
                      " button " + std::to_string(button));
    }
    void postWheel(int vertical, int horizontal) override
    {
        // Vertical comes first here, although a wheel record carries the horizontal delta in x and
        // the vertical one in y.
        log.push_back("wheel " + std::to_string(vertical) + " " + std::to_string(horizontal));
    }

private:
    InputInjector *m_previous = nullptr;
};

// Lets a test set up the window list and the grab rectangle by hand, each under the lock that
// belongs to it.
class TestSharing : public AppSharing
{
public:
    void addEntry(const std::string &caption, uint64_t id, bool shared)
    {
        std::lock_guard<std::recursive_mutex> lock(windowListMutex());
        Add(caption, id, shared);
    }
    void setRect(GrabRect r)
    {
        std::lock_guard<std::mutex> lock(m_rectMutex);
        m_rect = r;
    }
};

// The meaning of x and y depends on the kind: Qt key and character code for keys, a position in
// the picture for the mouse, two deltas for the wheel.
struct Record {
    int kind, x, y;
};

} // namespace

TEST(RemoteControl, RecordsReplayInTheSharedPicture)
{
    // posted is the complete log expected, in order; an empty list means that every record of the
    // case is dropped.
    struct Case {
        const char *what;
        std::vector<Record> records;
        std::vector<std::string> posted;
    };
    // Mouse positions are offset by the grab's corner: 10,20 becomes 100 + 10, 50 + 20, that is
    // 110,70. Wheel deltas arrive as unsigned 16-bit values: 65416 - 65536 is -120 and 65535 is
    // -1.
    const Case cases[] = {
        {"text without the command key", {{2, Qt::Key_Eacute, 0xE9}, {1, Qt::Key_Eacute, 0xE9}},
         {"text 233 down", "text 233 up"}},
        {"command key held: virtual keys",
         {{2, Qt::Key_Meta, 0}, {2, Qt::Key_C, 'c'}, {1, Qt::Key_C, 'c'}, {1, Qt::Key_Meta, 0}},
         {"key 55 down", "key 8 down", "key 8 up", "key 55 up"}},
        {"no text: the key's code, 0 included", {{2, Qt::Key_A, 0}, {2, Qt::Key_Left, 0}},
         {"key 0 down", "key 123 down"}},
        {"control characters go as keys", {{2, Qt::Key_Delete, 127}, {2, Qt::Key_C, 3}}, {"key 117 down", "key 8 down"}},
        {"a key not in the table", {{2, Qt::Key_Print, 0}}, {}},
        {"a repeated Qt key takes the lower code", {{2, Qt::Key_Shift, 0}, {2, Qt::Key_Minus, 0}},
         {"key 56 down", "key 27 down"}},
        {"mouse kinds at the grab's corner plus the picture position",
         {{3, 0, 0}, {4, 10, 20}, {5, 10, 20}, {6, 1, 1}, {7, 1, 1}, {8, 2, 3}, {9, 2, 3}},
         {"mouse 5 at 100,50 button 0", "mouse 1 at 110,70 button 0", "mouse 2 at 110,70 button 0",
          "mouse 3 at 101,51 button 1", "mouse 4 at 101,51 button 1", "mouse 25 at 102,53 button 2",
          "mouse 26 at 102,53 button 2"}},
        {"one past the picture's width still replays, two do not",
         {{4, 320, 240}, {4, 321, 0}, {4, 0, 241}}, {"mouse 1 at 420,290 button 0"}},
        {"left of or above the picture", {{4, -1, 5}, {3, 5, -1}}, {}},
        {"wheel deltas are signed 16-bit", {{15, 30, 65416}, {15, 65535, 120}}, {"wheel -120 30", "wheel 120 -1"}},
        {"kinds without a replay", {{11, 5, 5}, {10, 0, 0}, {0, 0, 0}}, {}},
    };
    RecordingInjector injector;
    TestSharing s;
    s.addEntry("Desktop", 777, true);
    // Right and bottom are inclusive: 419 - 100 + 1 is 320 and 289 - 50 + 1 is 240.
    s.setRect(GrabRect{100, 50, 419, 289}); // a 320 x 240 picture
    for (const Case &c : cases) {
        // The held command key is remembered outside both s and the injector, so it is cleared
        // before each case; otherwise a key left down would turn later text into virtual keys.
        resetMetaState();
        injector.log.clear();
        for (const Record &r : c.records)
            s.injectAppCtrl(r.kind, r.x, r.y);
        EXPECT_EQ(injector.log, c.posted) << c.what;
    }
    resetMetaState();
}

TEST(RemoteControl, DroppedUnlessTheSharedApplicationIsInFront)
{
    RecordingInjector injector;
    TestSharing s;
    s.addEntry("Desktop", 777, false);
    s.addEntry("Painter", 999999999, false);
    s.setRect(GrabRect{0, 0, 99, 99});
    s.injectAppCtrl(4, 1, 1);
    EXPECT_TRUE(injector.log.empty()) << "nothing is shared";
    // An application that is not the active one (here: no such process).
    s.SetShared(999999999, true, true);
    s.injectAppCtrl(4, 1, 1);
    s.injectAppCtrl(2, Qt::Key_A, 'a');
    EXPECT_TRUE(injector.log.empty());
    // The desktop is shared before the other entry is withdrawn, so something is shared at every
    // moment between the two calls.
    s.SetShared(777, true, true);
    s.SetShared(999999999, false, true);
    s.injectAppCtrl(4, 1, 1);
    // The log is not cleared in this test, so the single line also proves that none of the earlier
    // records got through.
    EXPECT_EQ(injector.log, std::vector<std::string>{"mouse 1 at 1,1 button 0"});
}

TEST(RemoteControl, RecordLayout)
{
    Capture cap;
    EXPECT_EQ(sendMessage(sharing::kWheel, 99, -120, 65416), 0);
    const std::vector<Sent> sent = cap.take();
    ASSERT_EQ(sent.size(), 1u);
    // Little-endian throughout: the message type 11 in four bytes, x = -120 as 88 FF FF FF, the
    // kind 15 in two bytes, then y = 65416 (0xFF88) as 88 FF. The 99 passed to sendMessage() does
    // not show up in the bytes.
    const std::vector<uint8_t> expected = {11, 0, 0, 0, 0x88, 0xFF, 0xFF, 0xFF, 15, 0, 0x88, 0xFF};
    EXPECT_EQ(sent[0].bytes, expected);
    EXPECT_EQ(sent[0].channel, msg::kChannelControl);
    EXPECT_FALSE(sent[0].wait);
    sharing::ControlRecord r;
    ASSERT_TRUE(sharing::readControl(sent[0].bytes.data(), 12, &r));
    EXPECT_EQ(r.kind, 15);
    EXPECT_EQ(r.x, -120);
    EXPECT_EQ(int16_t(r.y), -120);
    // One byte short of the twelve is refused.
    EXPECT_FALSE(sharing::readControl(sent[0].bytes.data(), 11, &r));
}

// The process-wide sharing object behind the engine: records replay only
// while this client shares, and only from the member holding control, over
// its direct link.
TEST(RemoteControl, OnlyTheMemberGrantedControlIsReplayed)
{
    using namespace opstest;
    AppSharing *sharing = appSharing();
    sharing->RefreshWindowList();
    const QList<uint64_t> windows = sharing->GetWindowList();
    if (windows.isEmpty())
        GTEST_SKIP() << "needs an X display (the desktop entry)";
    const uint64_t desktop = windows.first();
    MediaWorld world;
    win = sharing;
    // The desktop stays shared in the window list for the whole table, so the "not sharing" case
    // is decided by the front's m_share flag alone.
    sharing->SetShared(desktop, true, true);
    RecordingInjector injector;
    uint8_t record[sharing::kHeaderSize];
    // A key record without text is replayed as a virtual key, and the code for A is 0, hence "key
    // 0 down" below.
    sharing::writeControl(record, sharing::kKeyDown, Qt::Key_A, 0);
    const std::vector<unsigned char> m(record, record + sizeof record);
    // A holder of 0 means that no grant is made; a null link stands for a message that came
    // through the server.
    struct Case {
        const char *what;
        bool sharing;
        uint32_t holder;
        ENetPeer *link;
        bool replayed;
    };
    // Only the fourth case meets all the conditions at once: this client shares, Bob holds control
    // and the record comes over Bob's own link. Each of the others breaks one or more of them.
    const Case cases[] = {
        {"not sharing", false, idOf(kBob), &world.bobLink, false},
        {"nobody granted", true, 0, &world.bobLink, false},
        {"another member's direct link", true, idOf(kBob), &world.carolLink, false},
        {"the holder's direct link", true, idOf(kBob), &world.bobLink, true},
        {"relayed by the server while granted", true, idOf(kCarol), nullptr, false},
    };
    for (const Case &c : cases) {
        world.front->m_share = c.sharing;
        // The grant outlives a case, so it is withdrawn first; without this the holder of one case
        // would still be set in the next.
        ops::clearRemoteControl();
        if (c.holder)
            ops::grantRemoteControl(c.holder);
        injector.log.clear();
        world.deliver(m, c.link);
        EXPECT_EQ(injector.log, c.replayed ? std::vector<std::string>{"key 0 down"} : std::vector<std::string>{})
            << c.what;
    }
    // The sharing object is process-wide, so the desktop is unshared again for whatever test runs
    // next.
    sharing->SetShared(desktop, false, true);
}
