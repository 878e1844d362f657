#pragma once
// The participants of the current conference as the QML lists them: one row
// per participant slot (0 the user), in the order they were added. Setters may
// be called from any thread; the change itself always runs on the model's
// thread (at once when called there, queued otherwise).

#include "CMyKorvan.h"

#include <QAbstractListModel>
#include <QStringList>
#include <QVector>

class ParticipantListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(QStringList participants READ getParticipantList NOTIFY participantListChanged)
public:
    struct Participant {
        int num = 0;
        int quality = 0;
        QString name;
        bool isSpeaking = false;
        int audioState = CMyKorvan::AV_STATE_SEND;
        int videoState = CMyKorvan::AV_STATE_SEND;
        bool appCtrlState = false;
    };
    enum Roles {
        NameRole = Qt::UserRole + 1, // 257
        QualityRole,
        IsSpeakingRole,
        NumRole,
        AudioStateRole,
        VideoStateRole,
        AppCtrlStateRole,
    };

    explicit ParticipantListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int rowCount() const { return m_rows.size(); }

signals:
    void participantListChanged();
    void audioStateChanged(int num, CMyKorvan::AVState state);
    void videoStateChanged(int num, CMyKorvan::AVState state);

public slots:
    QStringList getParticipantList() const;
    void addParticipant(int num, QString name, int quality);
    void addParticipant(int num, QString name) { addParticipant(num, name, 0); }
    void removeParticipant(int num);
    void clear();
    void setQuality(int num, int quality);
    void setVoiceActivity(int num, bool active);
    void setAudioState(int num, CMyKorvan::AVState state);
    void setVideoState(int num, CMyKorvan::AVState state);
    void setAppCtrlState(int num, bool active);
    CMyKorvan::AVState getAudioState(int num) const;
    CMyKorvan::AVState getVideoState(int num) const;
    bool getAppCtrlState(int num) const;

private:
    Q_INVOKABLE void p_addParticipant(int num, QString name, int quality);
    Q_INVOKABLE void p_removeParticipant(int num);
    Q_INVOKABLE void p_clear();
    Q_INVOKABLE void p_setQuality(int num, int quality);
    Q_INVOKABLE void p_setVoiceActivity(int num, bool active);
    Q_INVOKABLE void p_setAudioState(int num, int state);
    Q_INVOKABLE void p_setVideoState(int num, int state);
    Q_INVOKABLE void p_setAppCtrlState(int num, bool active);

    // Direct on the model's thread, queued from any other.
    Qt::ConnectionType callType() const;
    int rowOf(int num) const;
    void rowChanged(int row);
    template <typename T> bool store(int num, T Participant::*field, T value);

    QVector<Participant> m_rows; // model thread only
};
