#pragma once
// The conference front: derives from the engine base, turns every engine
// event into a handler that runs later on the GUI thread, holds the
// conference state the QML binds to and offers the operations the QML calls.

#include "ShellValues.h"
#include "engine/Ckorvan.h"

#include <QByteArray>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CallTCP;
class FileReceiver;
class IServerSession;
class ParticipantListModel;
class QProgressDialog;
class QPushButton;
class QTimer;

class CMyKorvan : public Ckorvan, public IFront, public IFrontState
{
    Q_OBJECT
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY isConnectedChanged)
    Q_PROPERTY(QString nameMail READ nameMail NOTIFY nameMailChanged)
    Q_PROPERTY(bool isLocked READ isLocked WRITE setIsLocked NOTIFY isLockedChanged)
    Q_PROPERTY(AVState ownAudioState READ ownAudioState WRITE setAudioState NOTIFY ownAudioStateChanged)
    Q_PROPERTY(AVState ownVideoState READ ownVideoState WRITE setVideoState NOTIFY ownVideoStateChanged)
    Q_PROPERTY(bool inCall READ inCall WRITE setInCall NOTIFY inCallStateChanged)
    Q_PROPERTY(bool isSip READ isSipState WRITE setIsSip NOTIFY isSipStateChanged)
    Q_PROPERTY(bool isShare READ isShareState WRITE setIsShare NOTIFY isShareStateChanged)
    Q_PROPERTY(bool isAppCtrl READ isAppCtrl WRITE setIsAppCtrl NOTIFY isAppCtrlChanged)
    Q_PROPERTY(bool isRecorded READ isRecorded WRITE setIsRecorded NOTIFY isRecordedChanged)
    Q_PROPERTY(QString info READ info WRITE setInfo NOTIFY infoChanged)
    Q_PROPERTY(QString qualityInfo READ qualityInfo WRITE setQualityInfo NOTIFY qualityInfoChanged)
    Q_PROPERTY(QString sendVideoInfo READ sendVideoInfo WRITE setVideoInfo NOTIFY videoInfoChanged)
    Q_PROPERTY(QString sendAudioInfo READ sendAudioInfo WRITE setAudioInfo NOTIFY audioInfoChanged)
    Q_PROPERTY(bool allowAppShare READ allowAppShare NOTIFY allowAppShareChanged)
    Q_PROPERTY(QString allowedLightTarget READ allowedLightTarget NOTIFY allowedLightTargetChanged)
    Q_PROPERTY(double videoplayDuration READ getVideoplayDuration NOTIFY videoplayDurationChanged)
    Q_PROPERTY(double videoplayTime READ getVideoplayTime WRITE setVideoplayTime NOTIFY videoplayTimeChanged)
    Q_PROPERTY(bool isVideoplay READ isVideoplay WRITE setIsVideoplay NOTIFY isVideoplayChanged)
    Q_PROPERTY(int numIntelEncoders READ numIntelEncoders NOTIFY numIntelEncodersChanged)
    Q_PROPERTY(int numIntelDecoders READ numIntelDecoders NOTIFY numIntelDecodersChanged)

public:
    enum AVState {
        AV_STATE_MUTE = 0, // not sending
        AV_STATE_HAND = 1, // asked the moderators, hand raised
        AV_STATE_SEND = 2, // sending
    };
    Q_ENUM(AVState)

    CMyKorvan(const char *ownName, unsigned long long windowId);
    ~CMyKorvan() override;

    // ---- state
    bool isConnected() const { return m_isConnected; }
    QString nameMail() const { return QString::fromUtf8(ownName()); }
    bool isLocked() const { return m_isLocked; }
    AVState ownAudioState() const { return m_ownAudioState; }
    AVState ownVideoState() const { return m_ownVideoState; }
    bool inCall() const { return m_inCall; }
    bool isSipState() const { return m_isSip; }
    bool isShareState() const { return m_isShare; }
    bool isAppCtrl() const { return m_isAppCtrl; }
    // Read by the video items on any thread.
    bool isClosing() const override { return m_isClosing; }
    bool isRecorded() const { return m_isRecorded; }
    QString info() const { return m_info; }
    QString qualityInfo() const;
    QString sendVideoInfo() const;
    QString sendAudioInfo() const;
    bool allowAppShare() const { return m_allowAppShare; }
    QString allowedLightTarget() const { return m_allowedLightTarget; }
    // Milliseconds of the file played into the conference; 0 without one.
    Q_INVOKABLE double getVideoplayDuration() const;
    Q_INVOKABLE double getVideoplayTime() const;
    bool isVideoplay() const { return m_isVideoplay; }
    int numIntelEncoders() const { return m_numIntelEncoders; }
    int numIntelDecoders() const { return m_numIntelDecoders; }
    bool allowAudio() const { return m_allowAudio; }
    bool allowVideo() const { return m_allowVideo; }
    bool isAway() const { return m_away; }
    ParticipantListModel *participants() const { return m_participants; }

    // ---- IFront
    bool isShare() const override { return m_isShare; }
    bool isSip() const override { return m_isSip; }
    // Audio playback thread, after each sound block of a played file.
    void tickVideoplayTime() override;
    // Sets qualityInfo from the last reported link figures; network thread,
    // with the network mutex held.
    void StatistikUpdate(int rttMs, float loss) override;

    // ---- called directly by other layers
    // get_video_window (an engine event, declared below) runs on the decoder
    // threads: the item (1..16) that shows this member's stream, 0 none.
    void enableEmptyVideos();
    void disableEmptyVideos();
    int getNumParticipants() const override;

    // The conference name a SIP call to `target` gets, and its display form.
    static QString sipConferenceName(QString target, QString *display);
    // The quality text for a round trip and a loss share (0..1).
    static QString qualityText(int rttMs, float loss);
    // The placeholder tile for the "Video Size" height `h`.
    static void placeholderSize(int h, int *width, int *height);

    // ---- engine events: each is queued to its p_ handler on the GUI thread,
    // but get_video_window, which is answered at once
    BREVONIX_ENGINE_EVENT_OVERRIDES
    virtual void event_resize(int width, int height);

signals:
    void isConnectedChanged(bool state);
    void nameMailChanged(QString name_mail);
    void infoChanged(QString info);
    void qualityInfoChanged(QString info);
    void videoInfoChanged(QString info);
    void audioInfoChanged(QString info);
    void callCreated(QString callee);
    void callCreationEnded();
    void callRejected(QString participant_name, QString err_text);
    void callFailed(QString participant_name, Ckorvan::REJECT_REASONS reason, QString err_text);
    void invited(QString caller);
    void doContactListUpdate();
    void isLockedChanged(bool locked);
    void ownAudioStateChanged(AVState state);
    void ownVideoStateChanged(AVState state);
    void inCallStateChanged(bool state);
    void isSipStateChanged(bool state);
    void isShareStateChanged(bool state);
    void isAppCtrlChanged(bool state);
    void isClosingChanged(bool state);
    void isRecordedChanged(bool state);
    void allowAppShareChanged(bool state);
    void allowedLightTargetChanged(QString target);
    void videoplayDurationChanged(double time);
    void videoplayTimeChanged(double time);
    void isVideoplayChanged(bool state);
    void contactChangedState(QString name_mail, bool online, bool conf, bool locked, bool away);
    void numIntelEncodersChanged(int numIntelEncoders);
    void numIntelDecodersChanged(int numIntelDecoders);

public:
    // Store and emit only on change (but the last two, which always emit).
    Q_INVOKABLE void setIsConnected(bool state);
    Q_INVOKABLE void setAudioState(AVState state);
    Q_INVOKABLE void setVideoState(AVState state);
    Q_INVOKABLE void setIsLocked(bool locked);
    Q_INVOKABLE void setInCall(bool state);
    Q_INVOKABLE void setIsSip(bool state);
    Q_INVOKABLE void setIsShare(bool state);
    Q_INVOKABLE void setIsAppCtrl(bool state);
    Q_INVOKABLE void setIsClosing(bool state) override;
    Q_INVOKABLE void setIsRecorded(bool state);
    Q_INVOKABLE void setInfo(QString info);
    // The next three may be called off the GUI thread (network, camera
    // encoder, audio capture): the store then moves to the GUI thread.
    Q_INVOKABLE void setQualityInfo(QString info);
    Q_INVOKABLE void setVideoInfo(QString info) override;
    Q_INVOKABLE void setAudioInfo(QString info) override;
    Q_INVOKABLE void setAllowAppShare(bool state);
    Q_INVOKABLE void setAllowedLightTarget(QString target);
    Q_INVOKABLE void setIsVideoplay(bool state);
    Q_INVOKABLE void setNumIntelEncoders(int n);
    Q_INVOKABLE void setNumIntelDecoders(int n);
    Q_INVOKABLE void setVideoplayDuration(double time);
    Q_INVOKABLE void setVideoplayTime(double time);

public slots:
    // ---- calls, chat and files
    virtual void slot_start_call(QString target);
    virtual void slot_start_sipcall(QString target);
    virtual void slot_cancel_call(QString target);
    virtual void slot_hangup();
    virtual void slot_lock();
    virtual void slot_accept_call(QString caller);
    virtual void slot_reject_call(QString caller, int reason);
    void slot_reject_call(QString caller) { slot_reject_call(caller, REJECT_REASON_CALL_REJECTED); }
    virtual void slot_sendRefresh(QString target, bool update);
    virtual void slot_emailInvite(bool sendEmail);
    virtual void slot_kickoff(int num);
    // ---- own media
    virtual void slot_sendAudio(bool status);
    virtual void slot_sendVideo(bool status);
    virtual void slot_remoteAudio(int num, bool status);
    virtual void slot_remoteVideo(int num, bool status);
    // ---- recording
    virtual void slot_record(bool status);
    virtual void slot_playRecord();
    virtual void slot_openRecordFolder();
    virtual void slot_open_file();
    virtual void slot_send_file(QString participant, QUrl fileUrl);
    // ---- a video file played into the conference
    virtual void slot_send_video(QUrl fileUrl);
    virtual void slot_resume_videoplay();
    virtual void slot_pause_videoplay();
    virtual void slot_stop_videoplay();
    virtual void slot_playSound(QString wav, bool beep);
    void slot_playSound(QString wav) { slot_playSound(wav, false); }
    virtual void slot_sendDtmf(int key);
    // ---- periodic reports and clean-up
    virtual void slot_sendUpdate(bool now, bool doListUpdate);
    void slot_sendUpdate(bool now) { slot_sendUpdate(now, true); }
    void slot_sendUpdate() { slot_sendUpdate(false, true); }
    virtual void slot_sendUpdateNow();
    virtual void slot_sendStatusUpdate();
    virtual void slot_checkAppShare();
    // Whether a window listing of slot_checkAppShare is still under way.
    bool listingWindows() const { return m_listing.joinable(); }
    virtual void slot_checkQuality();
    virtual void slot_cleanup();
    virtual void slot_cursorpos() {}
    // ---- application sharing and remote control
    // Share, or stop sharing, the application whose caption is `target`.
    virtual void slot_shareApp(QString target);
    virtual void slot_unshareApp(QString target);
    // Grant (moving it from any other member) or withdraw remote control.
    virtual void slot_enableAppCtrl(int num);
    virtual void slot_disableAppCtrl(int num);
    // Input for another member's shared application while control is granted.
    virtual void slot_sendAppShareKey(int key, QString text, bool isUp);
    virtual void slot_sendAppShareMouseMoved(int button, int modifiers, int x, int y);
    virtual void slot_sendAppShareMousePressed(int button, int modifiers, int x, int y);
    virtual void slot_sendAppShareMouseReleased(int button, int modifiers, int x, int y);
    virtual void slot_sendAppShareMouseWheel(int button, int modifiers, int x, int y);

    void send_chat_message(QString to, QString text);
    void start_preview_video(int width, int height, QString device_name, bool second);
    void stop_preview_video(bool second);
    // The conference view is complete: placeholders, then the camera preview
    // when the window shows.
    void korvanViewCreated();
    void create_call(QString to, bool retry);
    void create_call(QString to) { create_call(to, false); }
    void bitrateSettingsChanged(int kbps);

    // The directory's inKonf value: 1 in a conference, +10 locked, +100 away.
    int conferenceState() const;
    // Quality 0..4 from the unacknowledged reliable commands and the highest
    // round-trip variance (ms) of the measured link.
    static int connectionQuality(int unacknowledged, int varianceMs);

private slots:
    void p_get_invitation_acception(QString anrufer);
    void p_get_sip_invitation_acception(QString anrufer);
    void p_event_new_participant(QString participant_name, int reason, int num, bool neu);
    void p_event_new_sip_participant(QString participant_name, int num);
    void p_event_call_failed(QString participant_name, int err, QString err_text);
    void p_event_leave_conference(QString participant_name, int num);
    void p_event_hangup();
    void p_event_close_video_window(QString participant_name, int second);
    void p_event_file_start(int num, QString filename, int file_length);
    void p_event_file(int num, QByteArray buffer, int buffer_length);
    void p_event_file_stop(int num);
    void p_event_new_datagram(int num, QByteArray buffer, int all);
    void p_event_new_chat_message(QString from, QString to, QString text, bool is_direct);
    void p_event_server_connection(int id);
    void p_event_refreshAppShare();
    void p_event_recvAppShare(bool state);
    void p_event_ctrlAppShare(bool state);
    void p_event_handraise(QString participant_name, int status);
    void p_event_AV(int status);
    void p_event_moderator(QString participant_name, int status);
    void p_event_record(QString participant_name, int status);
    void p_event_voice_activity(int num, bool active);
    void p_event_videofile_ended();
    void p_event_conn_quality(int num, int quality);
    void p_event_notification(QString text, QString caption);
    void p_event_pop_up(QString text, QString caption, QString button1, QString button2, QObject *callback_obj,
                        QString pop_up_name);
    void p_event_kill_pop_up(QString pop_up_name);
    void p_event_lock(bool status);
    void p_event_contact_list_update();
    void p_event_contact_status_changed(QString participant_name, bool online, bool conf, bool locked, bool away);
    void p_event_database_update();
    void p_event_callto(QString participant_name);
    void p_event_oldIntelCodec(int ver_major, int ver_minor);
    void p_event_resize(int width, int height);

private:
    // The server session; null in a front without one.
    IServerSession *session() const;
    // The session's port: the local UDP port, or 443 over the TCP fallback.
    int sessionPort() const;
    // The share-state record (type 23) to every member: 2 sharing, 3 ended.
    void sendShareState(uint32_t state);
    // Starts the conference view and the periodic timers (once, when both
    // audio directions run).
    void startConferenceView();
    void resetMemberItem(int videoSlot);
    // Rings for an invitation, then accepts it or asks the user.
    void ringAndAnswer(const QString &caller);
    // What every member entry does: row, in-call state, report, SIP flag.
    void memberJoined(const QString &name, int num);
    void writeCallListEntry(const QString &other, int mode);
    void addSystemLine(const QString &participant, const QString &text, bool own);
    // Takes the played file's player out of m_avf and destroys it here, once
    // the audio playback thread has let go of it.
    void releasePlayer();
    // Stops the sharing thread and unshares every shared window (file play
    // and window sharing exclude each other).
    void unshareAllWindows();
    // A file transfer's progress window. Its label shows text as written:
    // file and member names are other people's.
    static QProgressDialog *newTransferDialog();
    // The progress window for received files, made on first use.
    void makeReceiveDialog();
    // Shows a failed receive: the path in the window, the transfer dropped.
    // `noSpace`: refused because it would leave too little free space.
    void showReceiveFailure(const QString &path, bool noSpace = false);
    // The received file is whole: "open" enabled, the window brought up.
    void receiveComplete();
    // Emits on change; true when it changed.
    template <typename T, typename S> bool change(T &field, T value, S signal);
    void storeText(QString CMyKorvan::*field, QString value, void (CMyKorvan::*signal)(QString),
                   void (CMyKorvan::*setter)(QString));
    // A callable that queues `handler` on the GUI thread with copies of its
    // arguments, converted to the handler's types (texts from UTF-8); the
    // compiler checks every argument against the handler.
    template <typename... H> auto relay(void (CMyKorvan::*handler)(H...));

    bool m_isConnected = false;
    bool m_isLocked = false;
    AVState m_ownAudioState = AV_STATE_MUTE;
    AVState m_ownVideoState = AV_STATE_MUTE;
    bool m_inCall = false;
    std::atomic<bool> m_isSip{false};
    std::atomic<bool> m_isShare{false};
    bool m_isAppCtrl = false;
    std::atomic<bool> m_isClosing{false};
    bool m_isRecorded = false;
    QString m_info;
    mutable std::mutex m_textMutex; // guards the three texts set off the GUI thread
    QString m_qualityInfo;
    QString m_sendVideoInfo;
    QString m_sendAudioInfo;
    bool m_allowAppShare = false;
    QString m_allowedLightTarget;
    bool m_isVideoplay = false;
    int m_numIntelEncoders = 0;
    int m_numIntelDecoders = 0;

    bool m_allowAudio = false;
    bool m_allowVideo = false;
    bool m_away = false;
    bool m_oldCodecShown = false;
    bool m_viewStarted = false;
    ParticipantListModel *m_participants = nullptr;
    CallTCP *m_pendingCall = nullptr;
    // The running file transfer's window: the loop sets it, cleanup closes it.
    QPointer<QProgressDialog> m_fileDialog;
    // The one incoming file: its writer, sender slot (0 none), announced
    // length, and its progress window with the "open" button, created on the
    // first file and kept for later ones.
    std::unique_ptr<FileReceiver> m_recvFile;
    int m_recvNum = 0;
    int m_recvLength = 0;
    QPointer<QProgressDialog> m_recvDialog;
    QPointer<QPushButton> m_openButton;

    // The application list shows what is listed so far; the window server,
    // which can take seconds to answer every window, is asked on a thread of
    // its own, and the list follows when it is done.
    void showAppList();
    void endShareWhenNothingShared();
    void windowListingDone();
    std::thread m_listing;
    std::atomic<bool> m_listed{false}; // set by the listing's thread at its end
    QTimer *m_listingTimer = nullptr;  // looks for that end on the GUI thread
    bool m_listAgain = false;

    QTimer *m_shareTimer = nullptr;
    QTimer *m_updateTimer = nullptr;
    QTimer *m_qualityTimer = nullptr;
    QTimer *m_contactListTimer = nullptr;

    // Status-update bookkeeping (slot_sendUpdate, GUI thread).
    QPoint m_lastCursorPos;
    int m_idleCountdown = 50;
    int m_updateTick = 0;
    // The operations that keep the event loop running inside themselves
    // (look-up, file send) hold a BusyScope: a deletion asked for meanwhile
    // waits until the outermost one has returned.
    struct BusyScope {
        explicit BusyScope(CMyKorvan *f) : front(f) { ++front->m_busy; }
        ~BusyScope();
        CMyKorvan *front;
    };
    int m_busy = 0;
    bool m_dying = false; // deletion asked for while busy
    uint32_t m_cancelSerial = 0;
    bool m_sendingFile = false;
    // Call objects a newer call replaced; deleting one would end the direct
    // link of the call that replaced it.
    std::vector<std::unique_ptr<CallTCP>> m_replacedCalls;
};
