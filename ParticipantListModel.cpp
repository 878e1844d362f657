/*
 * Keeps the conference participants as an ordered vector of records and serves them to views by
 * role. A public setter does no work itself: it invokes its p_ counterpart by name, directly on
 * the model's thread and queued from another, so the vector changes on one thread without a lock.
 * The p_ methods find the row by participant number and emit the model signals around the change.
 * The getters read the vector directly, so they belong on the model's thread.
 */
#include "ParticipantListModel.h"

#include <QThread>

ParticipantListModel::ParticipantListModel(QObject *parent) : QAbstractListModel(parent)
{
    // A dataChanged for whichever role also notifies the participants property; the index range
    // and roles are dropped because the target signal takes no arguments.
    connect(this, &QAbstractItemModel::dataChanged, this, &ParticipantListModel::participantListChanged);
}

int ParticipantListModel::rowCount(const QModelIndex &) const
{
    return m_rows.size();
}

QVariant ParticipantListModel::data(const QModelIndex &index, int role) const
{
    // A stale or foreign row yields an invalid QVariant instead of reading past the vector.
    if (!index.isValid() || index.row() < 0 || index.row() >= m_rows.size())
        return {};
    const Participant &p = m_rows[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case NameRole: return p.name;
    case QualityRole: return p.quality;
    case IsSpeakingRole: return p.isSpeaking;
    case NumRole: return p.num;
    case AudioStateRole: return p.audioState;
    case VideoStateRole: return p.videoState;
    case AppCtrlStateRole: return p.appCtrlState;
    default: return {};
    }
}

QHash<int, QByteArray> ParticipantListModel::roleNames() const
{
    // Starts from the base class's names so the standard roles stay usable beside the custom ones.
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(NameRole, "name");
    names.insert(QualityRole, "quality");
    names.insert(IsSpeakingRole, "isSpeaking");
    names.insert(NumRole, "num");
    names.insert(AudioStateRole, "audioState");
    names.insert(VideoStateRole, "videoState");
    names.insert(AppCtrlStateRole, "appCtrlState");
    return names;
}

QStringList ParticipantListModel::getParticipantList() const
{
    QStringList names;
    for (const Participant &p : m_rows)
        names << p.name;
    return names;
}

// Evaluated in the caller's thread at each call. Queued calls from one thread run in the order
// they were made, but their effect is not yet visible when the setter returns.
Qt::ConnectionType ParticipantListModel::callType() const
{
    return QThread::currentThread() == thread() ? Qt::DirectConnection : Qt::QueuedConnection;
}

void ParticipantListModel::addParticipant(int num, QString name, int quality)
{
    // The method is looked up by its string name at run time, so renaming p_addParticipant or
    // changing its parameter types must be matched here; the compiler does not notice a mismatch.
    QMetaObject::invokeMethod(this, "p_addParticipant", callType(), Q_ARG(int, num), Q_ARG(QString, name),
                              Q_ARG(int, quality));
}

void ParticipantListModel::removeParticipant(int num)
{
    QMetaObject::invokeMethod(this, "p_removeParticipant", callType(), Q_ARG(int, num));
}

void ParticipantListModel::clear()
{
    QMetaObject::invokeMethod(this, "p_clear", callType());
}

void ParticipantListModel::setQuality(int num, int quality)
{
    QMetaObject::invokeMethod(this, "p_setQuality", callType(), Q_ARG(int, num), Q_ARG(int, quality));
}

void ParticipantListModel::setVoiceActivity(int num, bool active)
{
    QMetaObject::invokeMethod(this, "p_setVoiceActivity", callType(), Q_ARG(int, num), Q_ARG(bool, active));
}

void ParticipantListModel::setAudioState(int num, CMyKorvan::AVState state)
{
    // The state travels as int, which matches the p_ method's parameter and needs no meta-type
    // registration for the queued case.
    QMetaObject::invokeMethod(this, "p_setAudioState", callType(), Q_ARG(int, num), Q_ARG(int, int(state)));
}

void ParticipantListModel::setVideoState(int num, CMyKorvan::AVState state)
{
    QMetaObject::invokeMethod(this, "p_setVideoState", callType(), Q_ARG(int, num), Q_ARG(int, int(state)));
}

void ParticipantListModel::setAppCtrlState(int num, bool active)
{
    QMetaObject::invokeMethod(this, "p_setAppCtrlState", callType(), Q_ARG(int, num), Q_ARG(bool, active));
}

CMyKorvan::AVState ParticipantListModel::getAudioState(int num) const
{
    const int row = rowOf(num);
    // An unknown number reads as muted, whereas a newly added participant starts as sending.
    return row < 0 ? CMyKorvan::AV_STATE_MUTE : CMyKorvan::AVState(m_rows[row].audioState);
}

CMyKorvan::AVState ParticipantListModel::getVideoState(int num) const
{
    const int row = rowOf(num);
    return row < 0 ? CMyKorvan::AV_STATE_MUTE : CMyKorvan::AVState(m_rows[row].videoState);
}

bool ParticipantListModel::getAppCtrlState(int num) const
{
    const int row = rowOf(num);
    return row >= 0 && m_rows[row].appCtrlState;
}

// Linear search, because a participant number is not a row index: with numbers 0, 4, 7, removing 4
// moves 7 from row 2 to row 1. Returns -1 when absent.
int ParticipantListModel::rowOf(int num) const
{
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].num == num)
            return i;
    return -1;
}

void ParticipantListModel::rowChanged(int row)
{
    const QModelIndex at = index(row);
    emit dataChanged(at, at);
}

// Common path of the single-field setters: returns true only when the participant exists and the
// value differs, so repeated states cause no signals. T is deduced from both the member pointer
// and the value, so the two types must agree exactly.
template <typename T> bool ParticipantListModel::store(int num, T Participant::*field, T value)
{
    const int row = rowOf(num);
    if (row < 0 || m_rows[row].*field == value)
        return false;
    // Stored before the signal, since views read the new value back while handling it.
    m_rows[row].*field = value;
    rowChanged(row);
    return true;
}

void ParticipantListModel::p_addParticipant(int num, QString name, int quality)
{
    Participant p;
    p.num = num;
    p.name = name;
    p.quality = quality;
    const int row = rowOf(num);
    // Adding a number that is already listed keeps its row but replaces the whole record, so
    // speaking, audio, video and control states return to their defaults.
    if (row >= 0) {
        m_rows[row] = p;
        rowChanged(row);
        return;
    }
    // The new row goes to the end: with three rows, first and last are both 3. The vector may
    // change only between the begin and end calls.
    beginInsertRows(QModelIndex(), m_rows.size(), m_rows.size());
    m_rows.append(p);
    endInsertRows();
}

void ParticipantListModel::p_removeParticipant(int num)
{
    const int row = rowOf(num);
    if (row < 0)
        return;
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.remove(row);
    endRemoveRows();
}

void ParticipantListModel::p_clear()
{
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

void ParticipantListModel::p_setQuality(int num, int quality)
{
    store(num, &Participant::quality, quality);
}

void ParticipantListModel::p_setVoiceActivity(int num, bool active)
{
    store(num, &Participant::isSpeaking, active);
}

void ParticipantListModel::p_setAudioState(int num, int state)
{
    // The specific signal follows dataChanged and is emitted only for a real change.
    if (store(num, &Participant::audioState, state))
        emit audioStateChanged(num, CMyKorvan::AVState(state));
}

void ParticipantListModel::p_setVideoState(int num, int state)
{
    if (store(num, &Participant::videoState, state))
        emit videoStateChanged(num, CMyKorvan::AVState(state));
}

void ParticipantListModel::p_setAppCtrlState(int num, bool active)
{
    store(num, &Participant::appCtrlState, active);
}
