// The received-file writer: hostile names and sizes, never replacing a file,
// the partial file and what is left after completion, cancel and abandon.

#include "FileReceiver.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

namespace {

// Passing the size keeps bytes after a zero byte: the "a\0b" case arrives as three bytes, where a
// plain C string would end after "a" and test a harmless name.
QByteArray bytes(const std::string &s)
{
    return QByteArray(s.data(), int(s.size()));
}

// QDir leaves dot files out unless Hidden is given, and the partial file is one, so without that
// flag the checks for leftovers would pass with a partial file still there. A folder that does not
// exist gives an empty list too.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// The text for an unreadable file differs from empty content, so a check for an empty file fails
// when the file was not created.
QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// ASSERT_TRUE needs a function returning void and on failure leaves this helper, not the calling
// test. The data is flushed when f is destroyed at the return.
void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// Each test gets its own temporary directory, removed with the fixture. The receive folder inside
// it is not created here: start() has to make it, unless a test needs files there first.
class Receiver : public ::testing::Test
{
protected:
    QTemporaryDir tmp;
    QString folder() const { return tmp.path() + "/My Brevonix Received Files"; }
};

TEST(FileReceiverNames, HostileNamesAreReducedOrRefused)
{
    // 255 bytes is the usual limit for one file name. The length counts after the directory part
    // is dropped: "dir/" plus 255 letters is 259 bytes received and is still accepted, while 256
    // letters alone are refused.
    const std::string longName(255, 'n');
    // What follows the last slash is judged: "../../etc/passwd" gives "passwd", "dir/sub/" leaves
    // nothing and is refused, and "dir/.profile" is refused for its leading dot. A backslash is an
    // ordinary character here. A refused name is rejected whole, not cleaned up.
    struct Case {
        std::string received;
        std::string stored; // "" = refused
    } cases[] = {
        {"report.pdf", "report.pdf"},
        {"../../etc/passwd", "passwd"},
        {"/etc/cron.d/job", "job"},
        {"dir/sub/", ""},
        {"", ""},
        {".", ""},
        {"..", ""},
        {"a/..", ""},
        {"x/.", ""},
        {"...", ""},
        {".hidden", ""},
        {".bashrc", ""},
        {"dir/.profile", ""},
        {"v1.2.txt", "v1.2.txt"},
        {"invoice\xe2\x80\xaetxt.exe", ""},      // U+202E right-to-left override
        {"\xe2\x81\xa6" "evil\xe2\x81\xa9.exe", ""}, // U+2066, U+2069 isolates
        {"zero\xe2\x80\x8bwidth", ""},           // U+200B zero-width space
        {"tag\xf3\xa0\x80\x81.txt", ""},         // U+E0001 language tag
        {"\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d.txt", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d.txt"}, // Hebrew letters stay
        {std::string("a\0b", 3), ""},
        {"bell\x07", ""},
        {"tab\tname", ""},
        {"line\nfeed", ""},
        {"del\x7f", ""},
        {"\xc3\xa9t\xc3\xa9.txt", "\xc3\xa9t\xc3\xa9.txt"},
        {"back\\slash", "back\\slash"},
        {longName, longName},
        {longName + "x", ""},
        {"dir/" + longName, longName},
    };
    // The message gives just the received length, which several cases share, so a failure at
    // length 3 still has to be told apart by the printed values.
    for (const auto &c : cases)
        EXPECT_EQ(FileReceiver::safeName(bytes(c.received)), bytes(c.stored)) << c.received.size();
}

// Follows one transfer of 10 announced bytes from its first block to a block that comes too late.
TEST_F(Receiver, WritesUnderAPartialNameAndRenamesWhenComplete)
{
    FileReceiver r(folder());
    // The first argument is the sender's number, which later data() and stop() calls must repeat.
    // path() already names the final file here, before a byte has arrived.
    ASSERT_EQ(r.start(3, "../notes.txt", 10), FileReceiver::Start::Started);
    const QString final = folder() + "/notes.txt";
    EXPECT_EQ(r.path(), final);
    EXPECT_EQ(r.data(3, reinterpret_cast<const unsigned char *>("hello"), 5), FileReceiver::Data::Written);
    // Only a hidden partial file exists while the transfer runs.
    const QStringList during = entries(folder());
    // This has to be an ASSERT, as the next line reads element 0.
    ASSERT_EQ(during.size(), 1);
    EXPECT_TRUE(during[0].startsWith('.'));
    EXPECT_FALSE(QFile::exists(final));
    // A block from sender 4 neither ends nor feeds the transfer of sender 3. Had it been counted,
    // the 10 bytes would be full and "world" lost.
    EXPECT_EQ(r.data(4, reinterpret_cast<const unsigned char *>("other"), 5), FileReceiver::Data::Ignored);
    // Bytes beyond the announced size are dropped.
    EXPECT_EQ(r.data(3, reinterpret_cast<const unsigned char *>("world!!!"), 8), FileReceiver::Data::Complete);
    // Five bytes were in, so five of the eight just sent fill the announced 10. That same call
    // closes and renames the file; there is no separate call to finish.
    EXPECT_FALSE(r.active());
    EXPECT_EQ(contents(final), QByteArray("helloworld"));
    EXPECT_EQ(entries(folder()), QStringList{"notes.txt"});
    // path() outlives the transfer, which is how a caller learns the name the file really got.
    EXPECT_EQ(r.path(), final);
    EXPECT_EQ(r.data(3, reinterpret_cast<const unsigned char *>("late"), 4), FileReceiver::Data::Ignored);
}

// The cases depend on their order: "a (1).txt" exists at first, the first case creates "a
// (2).txt", and so the third, with the same received name, must move on to "a (3).txt".
TEST_F(Receiver, NeverReplacesAnExistingFile)
{
    // writeFile() does not create folders, and no receiver has run yet that would have.
    QDir().mkpath(folder());
    writeFile(folder() + "/a.txt", "old");
    writeFile(folder() + "/a (1).txt", "older");
    writeFile(folder() + "/README", "r");
    struct Case {
        QByteArray name;
        QString stored;
    } cases[] = {{"a.txt", "a (2).txt"}, {"README", "README (1)"}, {"a.txt", "a (3).txt"}};
    for (const auto &c : cases) {
        FileReceiver r(folder());
        ASSERT_EQ(r.start(1, c.name, 3), FileReceiver::Start::Started);
        ASSERT_EQ(r.data(1, reinterpret_cast<const unsigned char *>("new"), 3), FileReceiver::Data::Complete);
        // The number goes before the extension, or at the end where there is none, as for README.
        EXPECT_EQ(r.path(), folder() + "/" + c.stored);
        EXPECT_EQ(contents(r.path()), QByteArray("new"));
    }
    EXPECT_EQ(contents(folder() + "/a.txt"), QByteArray("old"));
    EXPECT_EQ(contents(folder() + "/a (1).txt"), QByteArray("older"));
    EXPECT_EQ(contents(folder() + "/README"), QByteArray("r"));
}

// The name is free at start() and taken before the last byte, so a check made at the start alone
// would overwrite the other file.
TEST_F(Receiver, NameTakenDuringTheTransferIsNotReplacedEither)
{
    // The name already fills the 255 bytes, so the four bytes of " (1)" can be added only by
    // shortening the stem to 251.
    const QByteArray longName(255, 'q');
    FileReceiver r(folder());
    ASSERT_EQ(r.start(1, longName, 2), FileReceiver::Start::Started);
    writeFile(folder() + "/" + QString::fromUtf8(longName), "mine");
    ASSERT_EQ(r.data(1, reinterpret_cast<const unsigned char *>("ok"), 2), FileReceiver::Data::Complete);
    EXPECT_EQ(contents(folder() + "/" + QString::fromUtf8(longName)), QByteArray("mine"));
    // The other name still fits a file name: the stem gave way to " (1)".
    EXPECT_EQ(r.path().toUtf8().mid(r.path().toUtf8().lastIndexOf('/') + 1),
              QByteArray(251, 'q') + " (1)");
    EXPECT_EQ(contents(r.path()), QByteArray("ok"));
}

// Goes through the three ways a transfer ends early, with the same receiver and name. Each new
// start() also shows that the ending before it was complete, since a transfer still running would
// answer Busy.
TEST_F(Receiver, CancelAbandonAndDestructionKeepNothing)
{
    {
        FileReceiver r(folder());
        ASSERT_EQ(r.start(2, "big.bin", 1000), FileReceiver::Start::Started);
        // Four of 1000 bytes leave the transfer unfinished, with a partial file to remove.
        r.data(2, reinterpret_cast<const unsigned char *>("part"), 4);
        // A stop from another sender is refused and leaves the transfer running; the next line
        // could not return true otherwise.
        EXPECT_FALSE(r.stop(5));
        EXPECT_TRUE(r.stop(2));
        EXPECT_FALSE(r.active());
        EXPECT_TRUE(entries(folder()).isEmpty());

        ASSERT_EQ(r.start(2, "big.bin", 1000), FileReceiver::Start::Started);
        r.data(2, reinterpret_cast<const unsigned char *>("part"), 4);
        // abandon() takes no sender: it ends whatever transfer is running.
        r.abandon();
        EXPECT_TRUE(entries(folder()).isEmpty());

        // This transfer is left running, so the closing brace destroys the receiver in the middle
        // of it. The folder can be checked only after that.
        ASSERT_EQ(r.start(2, "big.bin", 1000), FileReceiver::Start::Started);
        r.data(2, reinterpret_cast<const unsigned char *>("part"), 4);
    }
    EXPECT_TRUE(entries(folder()).isEmpty());
}

// One receiver goes through most of the refusals, so a refused start() must leave it idle and
// ready for the next.
TEST_F(Receiver, StartRefusals)
{
    FileReceiver r(folder());
    EXPECT_EQ(r.start(1, "x", -1), FileReceiver::Start::BadSize);
    EXPECT_EQ(r.start(1, "..", 5), FileReceiver::Start::BadName);
    EXPECT_FALSE(r.active());
    // An empty file is stored at once: no data message will ever come for it.
    EXPECT_EQ(r.start(1, "empty", 0), FileReceiver::Start::Completed);
    EXPECT_FALSE(r.active());
    // An empty result proves that the file exists, because contents() returns other text for a
    // file it cannot open.
    EXPECT_EQ(contents(folder() + "/empty"), QByteArray());
    // One transfer at a time.
    ASSERT_EQ(r.start(1, "one", 5), FileReceiver::Start::Started);
    // The refused second start must not take over the running transfer, so the sender is still 1.
    EXPECT_EQ(r.start(2, "two", 5), FileReceiver::Start::Busy);
    EXPECT_EQ(r.sender(), 1);
    // Without this the "huge" start below would be answered Busy and not reach the space check.
    r.abandon();
    // The folder cannot be made where a file is in the way.
    writeFile(tmp.path() + "/blocked", "f");
    FileReceiver blocked(tmp.path() + "/blocked");
    EXPECT_EQ(blocked.start(1, "x", 1), FileReceiver::Start::CannotWrite);
    EXPECT_FALSE(blocked.active());
    // A file the disk cannot take with its reserve left free.
    EXPECT_EQ(r.start(1, "huge", INT64_MAX / 2), FileReceiver::Start::NoSpace);
    EXPECT_FALSE(r.active());
    // The file "empty" from above is still in the folder, so the list is searched by name instead
    // of being expected empty.
    EXPECT_TRUE(entries(folder()).filter("huge").isEmpty());
}

// The reserve is the smaller of the two amounts. 5 % of 500 GiB would be 25 GiB, so 1 GiB applies;
// on 10 GiB it is 512 MiB. A file that leaves exactly the reserve is taken, and a negative size is
// refused whatever the space.
TEST(FileReceiverReserve, AFileMustLeaveAGibibyteOrFivePercentFree)
{
    constexpr uint64_t GiB = uint64_t(1) << 30;
    const struct {
        int64_t size;
        uint64_t free, total;
        bool taken;
    } cases[] = {
        {int64_t(GiB), 2 * GiB, 500 * GiB, true},       // leaves exactly 1 GiB
        {int64_t(GiB) + 1, 2 * GiB, 500 * GiB, false},  // one byte over
        {int64_t(2 * GiB), 2 * GiB, 500 * GiB, false},  // a 2 GiB file on 2 GiB free
        {0, GiB - 1, 500 * GiB, false},                 // already below the reserve
        {int64_t(GiB) / 2, GiB, 10 * GiB, true},        // 5 % of 10 GiB is 512 MiB
        {int64_t(GiB) / 2 + 1, GiB, 10 * GiB, false},
        {1, 6, 100, true},                              // a tiny file system: 5 bytes kept
        {2, 6, 100, false},
        {-1, 10 * GiB, 500 * GiB, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FileReceiver::leavesReserve(c.size, c.free, c.total), c.taken)
            << c.size << " " << c.free << " " << c.total;
}

} // namespace
