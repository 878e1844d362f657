/*
 * Stores log entries behind shared pointers to a common base and presents them to a view as list
 * rows. Both add methods fill an entry of their kind and end in append, which stamps the time,
 * inserts the row and counts it as unread unless it is the user's own. data tells the two kinds
 * apart by their dynamic type.
 */
#include "MessageLogModel.h"

MessageLogModel *message_log = nullptr;

MessageLogModel::MessageLogModel(QObject *parent) : QAbstractListModel(parent) {}

void MessageLogModel::addChatMessage(QString from, QString to, QString text, bool direct, bool is_own)
{
    auto m = QSharedPointer<ChatMessage>::create();
    m->text = text;
    m->is_own = is_own;
    m->from = from;
    m->to = to;
    m->direct = direct;
    append(m);
}

void MessageLogModel::addSystemMessage(QString participant, QString text, bool is_own)
{
    auto m = QSharedPointer<SystemMessage>::create();
    m->text = text;
    m->is_own = is_own;
    m->participant = participant;
    append(m);
}

// The unread count changes only after endInsertRows, so a listener to unreadMessagesChanged
// already finds the new row in the model.
void MessageLogModel::append(QSharedPointer<BaseMessage> entry)
{
    entry->time = QDateTime::currentDateTime();
    const bool own = entry->is_own;
    // First and last new row are the same index, the old size: with 3 entries the new one becomes
    // row 3.
    beginInsertRows(QModelIndex(), m_entries.size(), m_entries.size());
    m_entries.append(entry);
    endInsertRows();
    if (!own) {
        ++m_unread;
        emit unreadMessagesChanged(m_unread);
    }
}

int MessageLogModel::rowCount(const QModelIndex &) const
{
    return m_entries.size();
}

QVariant MessageLogModel::data(const QModelIndex &index, int role) const
{
    if (index.row() < 0 || index.row() >= m_entries.size())
        return {};
    const BaseMessage *m = m_entries[index.row()].data();
    // One of these casts gives null for each entry made here, so a role that belongs to the other
    // kind answers with an invalid QVariant.
    const auto *chat = dynamic_cast<const ChatMessage *>(m);
    const auto *line = dynamic_cast<const SystemMessage *>(m);
    switch (role) {
    case Qt::DisplayRole:
    case TextRole: return m->text;
    case TimeRole: return m->time;
    case IsOwnRole: return m->is_own;
    case SystemMessageRole: return line != nullptr;
    case FromRole: return chat ? QVariant(chat->from) : QVariant();
    case ToRole: return chat ? QVariant(chat->to) : QVariant();
    case DirectRole: return chat ? QVariant(chat->direct) : QVariant();
    case ParticipantRole: return line ? QVariant(line->participant) : QVariant();
    default: return {};
    }
}

QHash<int, QByteArray> MessageLogModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(FromRole, "from");
    names.insert(ToRole, "to");
    names.insert(TextRole, "text");
    names.insert(TimeRole, "time");
    names.insert(DirectRole, "direct");
    names.insert(IsOwnRole, "is_own");
    names.insert(SystemMessageRole, "system_message");
    names.insert(ParticipantRole, "participant");
    return names;
}

void MessageLogModel::setUnreadMessages(int count)
{
    if (count == m_unread)
        return;
    m_unread = count;
    emit unreadMessagesChanged(m_unread);
}
