#pragma once
// The chat log: chat messages and the front's system lines about calls, in
// the order they were added, never changed or removed, with the count of
// entries the user has not read. GUI thread only.

#include <QAbstractListModel>
#include <QDateTime>
#include <QSharedPointer>
#include <QVector>

class MessageLogModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int unreadMessages READ unreadMessages WRITE setUnreadMessages NOTIFY unreadMessagesChanged)
public:
    struct BaseMessage {
        virtual ~BaseMessage() = default;
        QString text;
        QDateTime time;
        bool is_own = false;
    };
    struct ChatMessage : BaseMessage {
        QString from;
        QString to; // empty: to the whole conference
        bool direct = false;
    };
    // `text` may hold "%1"; the view puts `participant` there.
    struct SystemMessage : BaseMessage {
        QString participant;
    };
    enum Roles {
        FromRole = Qt::UserRole + 1, // 257
        ToRole,
        TextRole,
        TimeRole,
        DirectRole,
        IsOwnRole,
        SystemMessageRole,
        ParticipantRole,
    };

    explicit MessageLogModel(QObject *parent = nullptr);

    void addChatMessage(QString from, QString to, QString text, bool direct, bool is_own);
    void addSystemMessage(QString participant, QString text, bool is_own);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int unreadMessages() const { return m_unread; }
    Q_INVOKABLE void setUnreadMessages(int count);

signals:
    void unreadMessagesChanged(int unreadMessages);

private:
    void append(QSharedPointer<BaseMessage> entry);

    QVector<QSharedPointer<BaseMessage>> m_entries;
    int m_unread = 0;
};

// The one log of the process: created at the first server connection, kept
// to the end, so it survives hang-ups.
extern MessageLogModel *message_log;
