// The file-send pacer: chunk size by rate (0 is not limited; a rate below one
// byte a step sends one byte), pieces of at most 960 bytes, the end, cancel,
// an emptied conference and a file that shrinks under the sender.

#include "FileSender.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

namespace {

// Stands in for the connection: log keeps the order of the calls and received joins the pieces for
// comparison with the file.
struct Recorder {
    std::vector<std::string> log;
    QByteArray received;
    bool connected = true;
    // The callbacks hold this recorder's address, so it must outlive the sender and stay where it
    // is. The fixture sees to that: rec is a member, the senders are locals of the tests.
    FileSender::Sink sink()
    {
        FileSender::Sink s;
        s.start = [this](const QByteArray &name, int64_t size) {
            log.push_back("start " + name.toStdString() + " " + std::to_string(size));
            return 0;
        };
        s.data = [this](const unsigned char *d, int n) {
            log.push_back("data " + std::to_string(n));
            received.append(reinterpret_cast<const char *>(d), n);
            return 0;
        };
        s.stop = [this] {
            log.push_back("stop");
            return 0;
        };
        // Reads the flag at the time of the call, so a test can empty the conference after open().
        s.connected = [this] { return connected; };
        return s;
    }
};

class Sender : public ::testing::Test
{
protected:
    // The bytes step by 31 and repeat only after 256, and 960 is no multiple of 256, so a lost or
    // swapped piece shows up in the comparison. content holds the bytes of the last file made.
    QString makeFile(const QString &name, int size)
    {
        const QString path = tmp.path() + "/" + name;
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray data(size, 0);
        for (int i = 0; i < size; ++i)
            data[i] = char(i * 31 + 7);
        f.write(data);
        content = data;
        return path;
    }
    QTemporaryDir tmp;
    QByteArray content;
    Recorder rec;
};

// A chunk is a thirtieth of a second's bytes: 320 kbit/s is 40000 bytes a second, hence 1333. Rate
// 0 gets 5833, what 1400 kbit/s would give. Negative and NaN rates fall to 1, and a huge one is
// held at INT_MAX instead of overflowing the int.
TEST(FileSenderChunk, ByRate)
{
    struct Case {
        float kbps;
        int chunk;
    } cases[] = {{320, 1333}, {1280, 5333}, {48, 200}, {6120, 25500}, {0, 5833}, {-5, 1},
                 {-20, 1}, {0.1f, 1}, {NAN, 1}, {1e30f, INT_MAX}};
    for (const auto &c : cases)
        EXPECT_EQ(FileSender::chunkBytes(c.kbps), c.chunk) << c.kbps;
}

// The first chunk of 1333 goes out as 960 + 373, which leaves 667 for the second.
TEST_F(Sender, TwoThousandBytesAt320)
{
    FileSender s(rec.sink());
    ASSERT_TRUE(s.open(makeFile("two.bin", 2000)));
    EXPECT_TRUE(s.sendChunk(320));
    // False means that nothing is left to send, not that this call sent nothing: it delivered the
    // last 667 bytes.
    EXPECT_FALSE(s.sendChunk(320));
    EXPECT_TRUE(s.finished());
    EXPECT_EQ(rec.log, (std::vector<std::string>{"start two.bin 2000", "data 960", "data 373", "data 667"}));
    EXPECT_EQ(rec.received, content);
    EXPECT_FALSE(s.sendChunk(320));
}

TEST_F(Sender, UnlimitedRateNeverStalls)
{
    FileSender s(rec.sink());
    ASSERT_TRUE(s.open(makeFile("big.bin", 12000)));
    // Starts at 1 because the call that ends the loop also sends a chunk, the last 334 bytes.
    int chunks = 1;
    while (s.sendChunk(0))
        ++chunks;
    EXPECT_EQ(chunks, 3); // 5833 + 5833 + 334
    EXPECT_EQ(rec.received, content);
    // Entry 0 is the start; substr(5) cuts "data " off the others. A "stop" entry is too short for
    // that and would throw.
    for (size_t i = 1; i < rec.log.size(); ++i)
        EXPECT_LE(std::stoi(rec.log[i].substr(5)), FileSender::kPieceBytes);
}

TEST_F(Sender, EmptyFileSendsOnlyTheStart)
{
    FileSender s(rec.sink());
    ASSERT_TRUE(s.open(makeFile("empty", 0)));
    EXPECT_FALSE(s.sendChunk(320));
    EXPECT_EQ(rec.log, (std::vector<std::string>{"start empty 0"}));
}

TEST_F(Sender, CancelAndEmptiedConference)
{
    {
        FileSender s(rec.sink());
        ASSERT_TRUE(s.open(makeFile("c.bin", 5000)));
        EXPECT_TRUE(s.sendChunk(320));
        s.cancel();
        EXPECT_FALSE(s.sendChunk(320));
        EXPECT_EQ(rec.log.back(), "stop");
        // The size shows that sendChunk() after the cancel added nothing, neither data nor a
        // second stop.
        EXPECT_EQ(rec.log.size(), 4u); // start, 960, 373, stop
    }
    // Both senders write to the same recorder.
    rec.log.clear();
    FileSender s(rec.sink());
    ASSERT_TRUE(s.open(makeFile("d.bin", 5000)));
    // With nobody connected the sender ends without data and without a stop.
    rec.connected = false;
    EXPECT_FALSE(s.sendChunk(320));
    EXPECT_EQ(rec.log, (std::vector<std::string>{"start d.bin 5000"}));
}

// The file announces 4000 bytes and is cut to 1500 after the first 1333, so the announced size can
// no longer be reached and the transfer has to end with a stop.
TEST_F(Sender, FileThatShrinksIsDroppedAtTheReceiver)
{
    const QString path = makeFile("s.bin", 4000);
    FileSender s(rec.sink());
    ASSERT_TRUE(s.open(path));
    EXPECT_TRUE(s.sendChunk(320));
    ASSERT_TRUE(QFile::resize(path, 1500));
    // The limit of 10 keeps a sender that does not notice the cut from hanging the test.
    int more = 0;
    while (s.sendChunk(320) && more < 10)
        ++more;
    EXPECT_LT(more, 3);
    EXPECT_EQ(rec.log.back(), "stop");
    // What was read before the cut may still arrive, never more than the file held.
    EXPECT_LT(rec.received.size(), 4000);
    // What arrived must be the beginning of the original file, with nothing filled in for the
    // missing part.
    EXPECT_EQ(rec.received, content.left(rec.received.size()));
}

TEST_F(Sender, UnreadablePathsSendNothing)
{
    FileSender s(rec.sink());
    EXPECT_FALSE(s.open(tmp.path() + "/missing"));
    // A directory exists but cannot be opened as a file, so it must fail like a missing path.
    EXPECT_FALSE(s.open(tmp.path()));
    EXPECT_TRUE(rec.log.empty());
    EXPECT_FALSE(s.sendChunk(320));
}

} // namespace
