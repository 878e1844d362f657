// The participant list and the message log as the QML reads them.

#include "MessageLogModel.h"
#include "ParticipantListModel.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <thread>

namespace {

// The first call creates the application and later calls return the same one, so the tests can run
// in any order or alone. QCoreApplication keeps references to argc and argv, which is why they are
// static too. The object is never deleted and lives until the process ends.
QCoreApplication *app()
{
    static int argc = 1;
    static char name[] = "front_models_test";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *a = new QCoreApplication(argc, argv);
    return a;
}

// A row beyond the end gives an invalid index, so this also shows how data() answers for rows that
// do not exist.
QVariant cell(const QAbstractItemModel &m, int row, int role)
{
    return m.data(m.index(row, 0), role);
}

// The slot number is the key and not the row: slot 4 sits in row 1 here, because only slots 0 and
// 4 are filled.
TEST(ParticipantList, RowsAreKeyedBySlotAndResetWhenAddedAgain)
{
    app();
    ParticipantListModel m;
    QSignalSpy changed(&m, &ParticipantListModel::participantListChanged);
    QSignalSpy inserted(&m, &QAbstractItemModel::rowsInserted);
    m.addParticipant(0, "Ann/ann@x");
    m.addParticipant(4, "Bob/bob@x", 3);
    EXPECT_EQ(inserted.count(), 2);
    EXPECT_EQ(changed.count(), 0); // insertions are not data changes
    m.setAudioState(4, CMyKorvan::AV_STATE_HAND);
    m.setAppCtrlState(4, true);
    // The setters above may have signalled already; from here on only the second add is counted.
    changed.clear();
    // Adding slot 4 again rewrites its row in place. Name and quality are replaced, while the
    // raised hand and the application control fall back to the starting values, so a new member in
    // a slot inherits nothing from the previous one.
    m.addParticipant(4, "Bob B/bob@x", 1);
    EXPECT_EQ(m.rowCount(), 2);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(m.getAudioState(4), CMyKorvan::AV_STATE_SEND);
    EXPECT_FALSE(m.getAppCtrlState(4));
    EXPECT_EQ(m.getParticipantList(), QStringList({"Ann/ann@x", "Bob B/bob@x"}));
    EXPECT_EQ(cell(m, 1, Qt::DisplayRole), QVariant("Bob B/bob@x"));
    EXPECT_EQ(cell(m, 1, ParticipantListModel::NameRole), QVariant("Bob B/bob@x"));
    EXPECT_EQ(cell(m, 1, ParticipantListModel::QualityRole), QVariant(1));
    EXPECT_EQ(cell(m, 1, ParticipantListModel::NumRole), QVariant(4));
    EXPECT_EQ(cell(m, 1, ParticipantListModel::VideoStateRole), QVariant(2));
    EXPECT_FALSE(cell(m, 2, ParticipantListModel::NameRole).isValid());
    EXPECT_FALSE(cell(m, 1, Qt::UserRole + 40).isValid());
    EXPECT_EQ(m.roleNames().value(ParticipantListModel::AppCtrlStateRole), "appCtrlState");
    // Clearing must forget the slots as well. If slot 0 were still known, the next add would count
    // as an update and leave no row.
    m.clear();
    m.addParticipant(0, "Ann/ann@x");
    EXPECT_EQ(m.rowCount(), 1);
}

TEST(ParticipantList, SettersChangeOnlyExistingRowsAndOnlyOnChange)
{
    app();
    ParticipantListModel m;
    m.addParticipant(2, "Eve/eve@x");
    QSignalSpy data(&m, &QAbstractItemModel::dataChanged);
    QSignalSpy audio(&m, &ParticipantListModel::audioStateChanged);
    QSignalSpy video(&m, &ParticipantListModel::videoStateChanged);
    m.setAudioState(2, CMyKorvan::AV_STATE_SEND); // already so
    m.setVideoState(7, CMyKorvan::AV_STATE_MUTE); // no such row
    m.setQuality(7, 3);
    m.removeParticipant(7);
    // A setter given the present value, and calls for the unknown slot 7, emit nothing and leave
    // the rows alone.
    EXPECT_EQ(data.count(), 0);
    EXPECT_EQ(m.rowCount(), 1);
    m.setAudioState(2, CMyKorvan::AV_STATE_MUTE);
    m.setVideoState(2, CMyKorvan::AV_STATE_HAND);
    m.setVoiceActivity(2, true);
    m.setQuality(2, 4);
    // The four setters above each change a value, which makes one dataChanged per call.
    EXPECT_EQ(data.count(), 4);
    ASSERT_EQ(audio.count(), 1);
    EXPECT_EQ(audio[0][1].value<CMyKorvan::AVState>(), CMyKorvan::AV_STATE_MUTE);
    EXPECT_EQ(video.count(), 1);
    EXPECT_EQ(cell(m, 0, ParticipantListModel::IsSpeakingRole), QVariant(true));
    // Reading an unknown slot is allowed: it answers muted and without control.
    EXPECT_EQ(m.getAudioState(9), CMyKorvan::AV_STATE_MUTE);
    EXPECT_FALSE(m.getAppCtrlState(9));
    m.removeParticipant(2);
    EXPECT_EQ(m.rowCount(), 0);
}

// Calls from a foreign thread are queued for the thread of the model, so rows never change while
// that thread is reading them.
TEST(ParticipantList, OtherThreadsChangeRowsOnlyWhenTheModelThreadRuns)
{
    app();
    ParticipantListModel m;
    m.addParticipant(1, "Bob/bob@x");
    std::thread([&] {
        m.setAudioState(1, CMyKorvan::AV_STATE_HAND);
        m.addParticipant(3, "Dan/dan@x");
    }).join();
    // The other thread has already finished, yet neither the raised hand nor the new row shows.
    // Both wait as events until processEvents() runs.
    EXPECT_EQ(m.getAudioState(1), CMyKorvan::AV_STATE_SEND);
    EXPECT_EQ(m.rowCount(), 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(m.getAudioState(1), CMyKorvan::AV_STATE_HAND);
    EXPECT_EQ(m.rowCount(), 2);
}

TEST(MessageLog, EntriesCountAsUnreadUnlessOwn)
{
    app();
    MessageLogModel log;
    QSignalSpy unread(&log, &MessageLogModel::unreadMessagesChanged);
    // The count is 0 already, so setting it to 0 emits no signal.
    log.setUnreadMessages(0);
    EXPECT_EQ(unread.count(), 0);
    log.addSystemMessage("Bob/bob@x", "Call to %1", true);
    EXPECT_EQ(log.unreadMessages(), 0);
    log.addSystemMessage("Bob/bob@x", "Call from %1", false);
    log.addChatMessage("Bob/bob@x", "", "hi", false, false);
    // The own call left the count at 0; the incoming call and the chat message add one each, with
    // one signal per step.
    EXPECT_EQ(log.unreadMessages(), 2);
    EXPECT_EQ(unread.count(), 2);
    log.setUnreadMessages(0);
    log.addChatMessage("Ann/ann@x", "Bob/bob@x", "mine", true, true);
    EXPECT_EQ(log.unreadMessages(), 0);
    log.addChatMessage("Bob/bob@x", "", "again", false, false);
    EXPECT_EQ(log.unreadMessages(), 1);
    // Resetting the unread count removes no entries: two system and three chat entries remain.
    EXPECT_EQ(log.rowCount(), 5);
}

// A system entry keeps its %1 unfilled and gives the name separately through ParticipantRole. It
// has no sender, recipient or direct flag.
TEST(MessageLog, RolesOfChatAndSystemEntries)
{
    app();
    MessageLogModel log;
    log.addSystemMessage("Bob/bob@x", "%1 joined the conference", false);
    log.addChatMessage("Bob/bob@x", "", "hello", false, false);
    // An empty string and an invalid value are different answers: ToRole of the chat entry is a
    // valid "", while ToRole of the system entry is invalid.
    struct Case {
        int row;
        int role;
        QVariant value; // invalid: the role has no value for this entry
    } cases[] = {
        {0, MessageLogModel::FromRole, {}},
        {0, MessageLogModel::ToRole, {}},
        {0, MessageLogModel::DirectRole, {}},
        {0, MessageLogModel::SystemMessageRole, true},
        {0, MessageLogModel::ParticipantRole, "Bob/bob@x"},
        {0, Qt::DisplayRole, "%1 joined the conference"},
        {1, MessageLogModel::FromRole, "Bob/bob@x"},
        {1, MessageLogModel::ToRole, ""},
        {1, MessageLogModel::TextRole, "hello"},
        {1, MessageLogModel::SystemMessageRole, false},
        {1, MessageLogModel::ParticipantRole, {}},
        {1, MessageLogModel::IsOwnRole, false},
        {1, Qt::UserRole + 50, {}},
        {2, MessageLogModel::TextRole, {}},
        {-1, MessageLogModel::TextRole, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(log.data(log.index(c.row, 0), c.role), c.value) << c.row << " " << c.role;
    // A row index out of range: QAbstractListModel gives an invalid index.
    EXPECT_FALSE(log.data(log.index(7, 0), MessageLogModel::TextRole).isValid());
    // The time of the entry changes with each run, so only its validity can be checked.
    EXPECT_TRUE(cell(log, 1, MessageLogModel::TimeRole).toDateTime().isValid());
    EXPECT_EQ(log.roleNames().value(MessageLogModel::SystemMessageRole), "system_message");
}

} // namespace
