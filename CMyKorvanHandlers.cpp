// The GUI-thread handlers of the engine events: calls and membership,
// moderation and locks, the server connection, pop-ups, contacts, sharing
// state, chat and media state.

#include "CMyKorvan.h"

#include "DirectoryRequest.h"
#include "FileReceiver.h"
#include "FrontSettings.h"
#include "FrontVideo.h"
#include "FrontViews.h"
#include "Helper.h"
#include "MessageLogModel.h"
#include "ParticipantListModel.h"
#include "ShellStartup.h"
#include "ShellValues.h"

#include "engine/ChannelTable.h"
#include "engine/ConferenceRecord.h"
#include "engine/SignalAND.h"
#include "engine/services/MediaDrops.h"

#include <QApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTimer>

namespace {

// Passed to isDialogDisabled() and, as dialogDisableId, to the pop-up. Both must carry the same
// value, or the user's choice to hide the dialog would be looked up under another id.
constexpr int kOldIntelCodecDialog = 2;

// The address part of a conference name: after its last "/" (all of it
// when it has none).
QString addressOf(const QString &name)
{
    // Without a slash lastIndexOf gives -1, so mid(0) returns the whole name. "Room/Ann/id7" gives
    // "id7".
    return name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
}

// The display part: before its last "/".
QString displayOf(const QString &name)
{
    // Cuts at the last slash, so "Room/Ann/id7" keeps "Room/Ann". A name without one comes back
    // whole, here as well as from addressOf.
    const int slash = name.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? name : name.left(slash);
}

} // namespace

// The text still carries its %1. The name travels beside it and is not filled in here. Lines
// written while message_log is null are dropped; p_event_server_connection creates the log if
// there is none yet.
void CMyKorvan::addSystemLine(const QString &participant, const QString &text, bool own)
{
    if (message_log)
        message_log->addSystemMessage(participant, text, own);
}

// Reports one call to the directory under the user's own address and the other side's address
// part, stamped with this PC's local time. The callers here pass mode 1 for a missed call and 2
// for a call the other side refused.
void CMyKorvan::writeCallListEntry(const QString &other, int mode)
{
    sendDirectoryRequest(QStringLiteral("listeneintrag_save.php"),
                         {{QStringLiteral("teilnehmer_mail"), frontsetting::userMail()},
                          {QStringLiteral("anrufer_mail"), addressOf(other)},
                          {QStringLiteral("datum"), QDateTime::currentDateTime().toString(Qt::ISODate)},
                          {QStringLiteral("modus"), QString::number(mode)}});
}

// ---- invitations --------------------------------------------------------

void CMyKorvan::p_get_invitation_acception(QString anrufer)
{
    IServerSession *s = session();
    // Closing is tested before the lock, so a front that is both answers "canceled". The reason
    // matters on the calling side: p_event_call_failed logs a locked conference as a rejected
    // call, but not a canceled one.
    if (m_isClosing) {
        if (s)
            s->RejectCall(REJECT_REASON_CALL_CANCELED);
        return;
    }
    if (m_isLocked) {
        if (s)
            s->RejectCall(REJECT_REASON_CONF_LOCKED);
        return;
    }
    ringAndAnswer(anrufer);
}

// Common end of the engine and the SIP invitation, reached only after the closing and lock tests
// of its two callers. Automatic acceptance takes the slot directly; otherwise the invited signal
// leaves the answer to whoever listens.
void CMyKorvan::ringAndAnswer(const QString &caller)
{
    slot_playSound(QStringLiteral("ring.wav"), false);
    if (IFrontViews *views = frontViews())
        views->restoreWindow();
    if (frontsetting::autoAccept())
        slot_accept_call(caller);
    else
        emit invited(caller);
}

void CMyKorvan::p_get_sip_invitation_acception(QString anrufer)
{
    // RejectSipCall takes no reason, so closing and locked need no separate branches here.
    if (m_isClosing || m_isLocked) {
        if (IServerSession *s = session())
            s->RejectSipCall();
        return;
    }
    ringAndAnswer(anrufer);
}

// ---- membership -----------------------------------------------------------

void CMyKorvan::p_event_new_participant(QString participant_name, int reason, int num, bool neu)
{
    // Only the log line depends on neu; the row, the in-call state and the media steps below run
    // for a known member too. Reason 1 is an outgoing call, 2 an incoming one, 0 and 3 a plain
    // join. Any other value logs nothing.
    if (neu) {
        if (reason == 1)
            addSystemLine(participant_name, tr("Call to %1"), true);
        else if (reason == 2)
            addSystemLine(participant_name, tr("Call from %1"), false);
        else if (reason == 0 || reason == 3)
            addSystemLine(participant_name, tr("%1 joined the conference"), false);
    }
    // Comes before the moderator test, so the member is listed and reported even when that test
    // ends the handler.
    memberJoined(participant_name, num);
    if (moderator.load() < 0)
        return;
    if (m_allowAudio)
        send_AV(nullptr, true, false);
    // Covers a raised hand as well as running audio. With permission the audio is started; without
    // it the hand is raised again, so that the wish also reaches the member who just came in.
    // Video follows the same pattern below.
    if (m_ownAudioState != AV_STATE_MUTE) {
        if (m_allowAudio)
            start_own_audio();
        else
            send_handraise(true, false);
    }
    if (m_allowVideo)
        send_AV(nullptr, true, true);
    if (m_ownVideoState != AV_STATE_MUTE) {
        if (m_allowVideo)
            start_sending_video(0);
        else
            send_handraise(true, true);
    }
}

// The row and the in-call state are set before the update goes out, so that a report built from
// them already counts the new member. One name containing "sip:" marks the whole conference as a
// SIP one.
void CMyKorvan::memberJoined(const QString &name, int num)
{
    emit callCreationEnded();
    m_participants->addParticipant(num, name, 0);
    setInCall(true);
    slot_sendUpdateNow();
    if (name.contains(QLatin1String("sip:")))
        setIsSip(true);
}

void CMyKorvan::p_event_new_sip_participant(QString participant_name, int num)
{
    memberJoined(participant_name, num);
    // A SIP entry looks at neither moderator nor the permissions. Only media in the sending state
    // is started; a raised hand stays a raised hand.
    if (m_ownAudioState == AV_STATE_SEND)
        start_own_audio();
    if (m_ownVideoState == AV_STATE_SEND)
        start_sending_video(0);
}

void CMyKorvan::p_event_leave_conference(QString participant_name, int num)
{
    emit callCreationEnded();
    m_participants->removeParticipant(num);
    // A sender that left never finishes: its partial file goes, and the
    // next member's file is not refused as a second transfer.
    if (num > 0 && num == m_recvNum)
        p_event_file_stop(num);
    if (participant_name.contains(QLatin1String("sip:")) && m_isSip)
        setIsSip(false);
    // Both streams of the member are reset, the camera (0) and the second one (1), before
    // enableEmptyVideos looks for items to fill.
    for (int stream = 0; stream < 2; ++stream)
        resetMemberItem(rel_video(num, stream));
    enableEmptyVideos();
    // A negative number stands for a caller who did not become a member. That is logged as a
    // missed call and entered in the call list with mode 1.
    if (num < 0) {
        addSystemLine(participant_name, tr("Missed call from %1"), false);
        writeCallListEntry(participant_name, 1);
    }
}

void CMyKorvan::p_event_close_video_window(QString participant_name, int second)
{
    // Only the named stream is reset. The member's row and other stream stay, unlike in
    // p_event_leave_conference.
    const int num = num_of_cname(participant_name.toUtf8().constData());
    resetMemberItem(rel_video(num, second));
    enableEmptyVideos();
}

void CMyKorvan::p_event_call_failed(QString participant_name, int err, QString err_text)
{
    // Just the two refusals by the other side leave a log line and a call list entry. Every error,
    // these two included, is passed on through callFailed below.
    if (err == REJECT_REASON_CALL_REJECTED || err == REJECT_REASON_CONF_LOCKED) {
        addSystemLine(participant_name, tr("Call to %1 was rejected"), true);
        writeCallListEntry(participant_name, 2);
    }
    emit callFailed(participant_name, REJECT_REASONS(err), err_text);
}

void CMyKorvan::p_event_hangup()
{
    // Blanks the shared application and the member items 1 to 16. Item 0, the own preview, is left
    // out on purpose of the loop's range, so it keeps its picture.
    if (IVideoItems *items = videoItems()) {
        if (items->exists(IVideoItems::kAppItem))
            items->setHasVideo(IVideoItems::kAppItem, false);
        for (int i = 1; i <= 16; ++i)
            if (items->exists(i)) {
                items->setHasVideo(i, false);
                // Connection quality runs from 0 to 4, so -1 leaves no level of the former member
                // standing.
                items->setQuality(i, -1);
                items->setVoiceActivity(i, false);
            }
    }
    // clear() takes the user's own row away too, so it is added again at once under number 0.
    m_participants->clear();
    m_participants->addParticipant(0, nameMail(), 0);
    setInCall(false);
    setIsSip(false);
    setIsLocked(false);
    enableEmptyVideos();
    // Up to moderator value 3 a permission lasts for one conference; from 4 on it is kept. It is
    // reset before slot_sendAudio runs, so that the request meets the new value. Video does the
    // same below.
    if (moderator.load() <= 3)
        m_allowAudio = false;
    slot_sendAudio(true);
    if (moderator.load() <= 3)
        m_allowVideo = false;
    slot_sendVideo(true);
    // These three are the engine events, not the p_ handlers: they are queued and run after this
    // handler has returned, thus after the update sent below.
    event_refreshAppShare();
    event_ctrlAppShare(false);
    event_recvAppShare(false);
    slot_sendUpdateNow();
    // While g_recording is set the recorded flag outlives the hang-up.
    if (!g_recording && m_isRecorded)
        setIsRecorded(false);
}

void CMyKorvan::p_event_callto(QString participant_name)
{
    create_call(participant_name, true);
}

// Places no call itself: it opens the calling view with the callee and the retry flag.
// p_event_callto asks for retry, the overload with one argument does not. Without views nothing
// happens.
void CMyKorvan::create_call(QString to, bool retry)
{
    QVariantMap params;
    params.insert(QStringLiteral("callee"), to);
    params.insert(QStringLiteral("retry"), retry);
    if (IFrontViews *views = frontViews())
        views->loadView(QStringLiteral("PopUpCalling.qml"), params);
}

// ---- moderation and locks -------------------------------------------------

void CMyKorvan::p_event_handraise(QString participant_name, int status)
{
    // Kept in a variable because the lambda below hands out pointers into it.
    const QByteArray name = participant_name.toUtf8();
    const int num = num_of_cname(name.constData());
    // A conference of at most three grants a raised hand at once; the row
    // shows the hand until the member reports that it sends.
    const auto asked = [&](bool video) {
        // Read once, so that the grant and the sound below cannot disagree about the size of the
        // conference.
        const bool small = conference::smallConference();
        if (small)
            send_AV(name.constData(), true, video);
        if (video)
            m_participants->setVideoState(num, AV_STATE_HAND);
        else
            m_participants->setAudioState(num, AV_STATE_HAND);
        // The sound calls for a decision, so it is played only for moderator values from 4 on and
        // only when the hand was not already granted above.
        if (moderator.load() >= 4 && !small)
            slot_playSound(QStringLiteral("hand.wav"), false);
    };
    // 0 to 2 concern video, 3 to 5 audio, each in the order mute, send, hand. AVState counts mute,
    // hand, send, so the status must not be cast: status 1 is sending, while AVState 1 is a raised
    // hand.
    switch (status) {
    case 0: m_participants->setVideoState(num, AV_STATE_MUTE); break;
    case 1: m_participants->setVideoState(num, AV_STATE_SEND); break;
    case 2: asked(true); break;
    case 3: m_participants->setAudioState(num, AV_STATE_MUTE); break;
    case 4: m_participants->setAudioState(num, AV_STATE_SEND); break;
    case 5: asked(false); break;
    default: break;
    }
}

void CMyKorvan::p_event_AV(int status)
{
    // 0 forbids and 1 allows video, 2 and 3 do the same for audio. An unknown status returns
    // without an answer.
    switch (status) {
    case 0:
        slot_sendVideo(false);
        // From moderator value 4 on the order stops the sending but leaves the permission, so such
        // a user can start again without asking.
        if (moderator.load() <= 3)
            m_allowVideo = false;
        break;
    // An allowing order answers a raised hand. For a user who switched the
    // camera or microphone off it only permits: the user's own button starts
    // sending, a remote party never does.
    case 1:
        m_allowVideo = true;
        if (m_ownVideoState == AV_STATE_HAND)
            slot_sendVideo(true);
        break;
    case 2:
        slot_sendAudio(false);
        if (moderator.load() <= 3)
            m_allowAudio = false;
        break;
    case 3:
        m_allowAudio = true;
        if (m_ownAudioState == AV_STATE_HAND)
            slot_sendAudio(true);
        break;
    default: return;
    }
    // Every order is answered with what this user now does, so the rows of
    // the others (the moderator's among them) show it.
    const bool video = status < 2;
    // Read after the switch, so the answer tells the outcome and not the order. Status 1 with the
    // camera muted sets m_allowVideo, leaves the state at mute and is answered with "not sending"
    // for video.
    const AVState state = video ? m_ownVideoState : m_ownAudioState;
    if (state == AV_STATE_HAND)
        send_handraise(true, video);
    else
        send_AV(nullptr, state == AV_STATE_SEND, video);
}

void CMyKorvan::p_event_moderator(QString, int) {}

void CMyKorvan::p_event_lock(bool status)
{
    // A repeated lock event ends here, so it causes neither a signal nor another update to the
    // server.
    if (status == m_isLocked)
        return;
    m_isLocked = status;
    emit isLockedChanged(status);
    slot_sendUpdateNow();
}

// ---- server connection ------------------------------------------------------

void CMyKorvan::p_event_server_connection(int id)
{
    if (id == -2) {
        // Set before the pop-up appears: from here on the invitation handlers refuse new calls
        // while the user reads the message.
        setIsClosing(true);
        MyPlaySound(QStringLiteral("hand.wav"));
        QVariantMap params;
        params.insert(QStringLiteral("body"),
                      tr("You are logged in on an other PC. Close your running Brevonix and start again."));
        params.insert(QStringLiteral("doQuit"), true);
        if (IFrontViews *views = frontViews())
            views->showView(QStringLiteral("PopUp.qml"), params);
    } else if (id > 0 && !m_isConnected) {
        // This set-up runs on the change from unconnected to connected. Further events with a
        // positive id skip it and merely refresh the info text below.
        setIsConnected(true);
        event_ctrlAppShare(false);
        event_recvAppShare(false);
        // An existing log is kept on a later connection, so earlier messages stay in it.
        if (!message_log)
            message_log = new MessageLogModel(nullptr);
        // Waits until audio input and output both run. The hub is known here only as a QObject, so
        // its signals are connected by name, which is checked at run time and not by the compiler.
        auto *gate = new SignalAND(this, true);
        if (g_audioIO && g_audioIO->hubObject()) {
            QObject *hub = g_audioIO->hubObject();
            connect(hub, SIGNAL(isInRunningChanged(bool)), gate, SLOT(input1(bool)));
            connect(hub, SIGNAL(isOutRunningChanged(bool)), gate, SLOT(input2(bool)));
        }
        connect(gate, &SignalAND::outputIsTrue, gate, [this] { startConferenceView(); }, Qt::DirectConnection);
        if (IFrontViews *views = frontViews())
            views->showStatus(tr("waiting for audio devices..."));
        // Started after the gate is wired up; otherwise a device that runs at once could report it
        // before anyone listens.
        startAudio(frontsetting::audioInDev(), frontsetting::audioOutDev());
    }
    IServerSession *s = session();
    // Built in the member directly and announced once at the end, so listeners do not see a
    // half-finished text. Without a session both addresses are left empty.
    m_info = tr("My USL:") + QLatin1Char(' ') + uslAddress() + QLatin1Char('\n') + tr("My IP:") + QLatin1Char(' ')
             + (s ? s->publicAddress() : QString()) + QLatin1Char('\n') + tr("Private IP:") + QLatin1Char(' ')
             + (s ? s->localAddress() : QString()) + QStringLiteral(" : ") + QString::number(sessionPort());
    // Late media the receiving side left out instead of playing it late.
    const uint64_t units = mediadrops::count(mediadrops::kVideoUnits);
    const uint64_t pictures = mediadrops::count(mediadrops::kPictures);
    const uint64_t speech = mediadrops::count(mediadrops::kSpeechPackets);
    const uint64_t blocks = mediadrops::count(mediadrops::kPlaybackBlocks);
    // The line appears only once something was left out; a conference without drops shows no row
    // of zeros.
    if (units + pictures + speech + blocks > 0)
        m_info += QLatin1Char('\n') + tr("Late media left out:") + QLatin1Char(' ')
                  + tr("%1 video units, %2 pictures, %3 speech packets, %4 playback blocks")
                        .arg(units)
                        .arg(pictures)
                        .arg(speech)
                        .arg(blocks);
    // Port 443 means the TCP fallback. The quality text is then set from here, with a round trip
    // and a loss of 0.
    if (sessionPort() == 443)
        StatistikUpdate(0, 0.0f);
    emit infoChanged(m_info);
}

void CMyKorvan::startConferenceView()
{
    // The gate can report again when audio devices stop and restart. A second pass would connect
    // each timer twice, and every tick would then run its slot twice.
    if (m_viewStarted)
        return;
    m_viewStarted = true;
    if (IFrontViews *views = frontViews())
        views->showKorvanView(this);
    // The lambda selects the overload without arguments, which stands for (false, true): not
    // forced, with the list update.
    connect(m_updateTimer, &QTimer::timeout, this, [this] { slot_sendUpdate(); }, Qt::QueuedConnection);
    m_updateTimer->start(12000);
    connect(m_shareTimer, &QTimer::timeout, this, &CMyKorvan::slot_checkAppShare, Qt::QueuedConnection);
    m_shareTimer->start(5000);
    slot_checkAppShare(); // the list is there when the user first opens it
    connect(m_qualityTimer, &QTimer::timeout, this, &CMyKorvan::slot_checkQuality, Qt::QueuedConnection);
    m_qualityTimer->start(3000);
}

// ---- pop-ups and notifications ----------------------------------------------

void CMyKorvan::p_event_notification(QString text, QString caption)
{
    if (IFrontViews *views = frontViews())
        views->showPopUp(text, QString(), caption, QVariantMap());
}

void CMyKorvan::p_event_pop_up(QString text, QString caption, QString button1, QString button2,
                               QObject *callback_obj, QString pop_up_name)
{
    // Only what the caller supplied goes into the map, so the pop-up can tell a missing button or
    // name from an empty one. The name passed as objectName is the one p_event_kill_pop_up later
    // hands to killPopUp.
    QVariantMap params;
    if (callback_obj)
        params.insert(QStringLiteral("callbackObject"), QVariant::fromValue(callback_obj));
    if (!pop_up_name.isEmpty())
        params.insert(QStringLiteral("objectName"), pop_up_name);
    if (!button1.isEmpty())
        params.insert(QStringLiteral("buttonText1"), button1);
    if (!button2.isEmpty())
        params.insert(QStringLiteral("buttonText2"), button2);
    if (IFrontViews *views = frontViews())
        views->showPopUp(text, QString(), caption, params);
}

void CMyKorvan::p_event_kill_pop_up(QString pop_up_name)
{
    if (IFrontViews *views = frontViews())
        views->killPopUp(pop_up_name);
}

void CMyKorvan::p_event_oldIntelCodec(int ver_major, int ver_minor)
{
    // Two separate brakes: m_oldCodecShown limits the hint to once per front object, the setting
    // suppresses it for as long as the user has it disabled.
    if (m_oldCodecShown || frontsetting::isDialogDisabled(kOldIntelCodecDialog))
        return;
    m_oldCodecShown = true;
    const QString driverPage = QStringLiteral("https://www.intel.com/content/www/us/en/support/detect.html");
    // The version is joined to one text first, 1 and 7 becoming "1.7", because the sentence has a
    // single place for it. In the link further down one arg() call fills both places with the same
    // page.
    const QString body =
        tr("Found an old version of the Intel QuickSync-Codec (%1).")
            .arg(QString::number(ver_major) + QLatin1Char('.') + QString::number(ver_minor))
        + QStringLiteral("<br/>")
        + tr("Updating your graphics driver to the newest version could improve encoding performace.")
        + QStringLiteral("<br/><br/>")
        + tr("Go to %1 to check for updated drivers.")
              .arg(QStringLiteral("<a href='%1'>%1</a>").arg(driverPage));
    QVariantMap params;
    params.insert(QStringLiteral("selectByMouse"), true);
    params.insert(QStringLiteral("canDisableDialog"), true);
    params.insert(QStringLiteral("dialogDisableId"), kOldIntelCodecDialog);
    if (IFrontViews *views = frontViews())
        views->showPopUp(body, QString(), tr("Possibly outdated graphics driver"), params);
}

// ---- contacts -----------------------------------------------------------

void CMyKorvan::p_event_contact_list_update()
{
    // start() on a running timer begins the wait anew, so a burst of list changes leads to one
    // timeout after the last of them instead of one each.
    m_contactListTimer->start();
}

void CMyKorvan::p_event_contact_status_changed(QString participant_name, bool online, bool conf, bool locked,
                                               bool away)
{
    emit contactChangedState(participant_name, online, conf, locked, away);
}

void CMyKorvan::p_event_database_update()
{
    // Sends the update now and without the list update, as (true, false) says.
    slot_sendUpdate(true, false);
}

// ---- sharing state and window -----------------------------------------------

void CMyKorvan::p_event_refreshAppShare()
{
    slot_checkAppShare();
}

void CMyKorvan::p_event_ctrlAppShare(bool state)
{
    setIsAppCtrl(state);
}

void CMyKorvan::p_event_recvAppShare(bool state)
{
    // While another member's share is being received, this user may not start one. When it ends,
    // the permission returns only for a moderator value above 0.
    setAllowAppShare(state ? false : moderator.load() > 0);
}

void CMyKorvan::p_event_resize(int width, int height)
{
    if (IFrontViews *views = frontViews())
        views->resizeView(width, height);
}

// ---- chat and media state -------------------------------------------------

namespace {

// A peer's text as the chat shows it (rich text): every character that could
// open a tag or end an attribute escaped, line breaks and blanks kept, and
// the first web address a link. No other markup, so no link to another
// scheme and no picture.
QString escapedText(const QString &t)
{
    // toHtmlEscaped leaves the single quote alone, but the link below puts its address in single
    // quotes, where one would end the attribute. It is replaced after the escaping; the other way
    // round the ampersand of its entity would be escaped again.
    return t.toHtmlEscaped().replace(QLatin1Char('\''), QLatin1String("&#39;"));
}

// Expects text that is already escaped, as it adds only the wrapper. Without pre-wrap, rich text
// would fold line breaks and runs of blanks into one blank.
QString chatMarkup(const QString &text)
{
    return QStringLiteral("<span style='white-space:pre-wrap'>") + text + QStringLiteral("</span>");
}

QString linkFirstAddress(const QString &text)
{
    QString opening = QStringLiteral("<a href='");
    // The kinds are tried in turn, so an http address is taken even when an https or www one
    // stands before it.
    int p = text.indexOf(QLatin1String("http://"), 0, Qt::CaseInsensitive);
    if (p < 0)
        p = text.indexOf(QLatin1String("https://"), 0, Qt::CaseInsensitive);
    if (p < 0) {
        p = text.indexOf(QLatin1String("www."), 0, Qt::CaseInsensitive);
        // An address without a scheme would count as a relative link, so one is put into the
        // target. The visible text stays as typed.
        opening = QStringLiteral("<a href='http://");
    }
    if (p < 0)
        return chatMarkup(escapedText(text));
    static const QRegularExpression blank(QStringLiteral("\\s+"));
    const int e = text.indexOf(blank, p);
    const QString url = e < 0 ? text.mid(p) : text.mid(p, e - p);
    const QString link = escapedText(url);
    const QString after = e < 0 ? QStringLiteral(" ") : text.mid(e);
    // The raw text is cut first and each piece escaped on its own. Escaping it beforehand would
    // shift the positions and escape the link's own tags or the address twice.
    return chatMarkup(escapedText(text.left(p)) + opening + link + QStringLiteral("'>") + link
                      + QStringLiteral("</a>") + escapedText(after));
}

} // namespace

void CMyKorvan::p_event_new_chat_message(QString from, QString to, QString text, bool is_direct)
{
    MyPlaySound(QStringLiteral("hand.wav"));
    if (IFrontViews *views = frontViews())
        views->alert(0);
    // The user's own messages come through here as well; they are logged but raise no tray
    // message.
    const bool own = from == nameMail();
    // The tray takes plain text, so it gets the message without markup, headed by the sender's
    // name up to the first slash.
    if (systray && !own)
        systray->showMessage(tr("new Message"), from.section(QLatin1Char('/'), 0, 0) + QStringLiteral(":\n") + text,
                             QSystemTrayIcon::NoIcon, 10000);
    if (message_log)
        message_log->addChatMessage(from, to, linkFirstAddress(text), is_direct, own);
}

void CMyKorvan::p_event_new_datagram(int num, QByteArray buffer, int all)
{
    MyPlaySound(QStringLiteral("hand.wav"));
    const QString from = QString::fromStdString(cname_copy_of_num(num));
    const QString to = all != 0 ? QString() : nameMail();
    // The bytes are read as UTF-8 up to the first zero byte. This text is escaped like a chat
    // message, but no address in it becomes a link.
    if (message_log)
        message_log->addChatMessage(from, to, chatMarkup(escapedText(QString::fromUtf8(buffer.constData()))),
                                    all != 0, false);
}

QProgressDialog *CMyKorvan::newTransferDialog()
{
    // The dialog has no parent, so it belongs to the caller. The label and the bar below pass into
    // the dialog's ownership.
    auto *dialog = new QProgressDialog(nullptr, Qt::Tool | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                                                    | Qt::WindowStaysOnTopHint);
    dialog->setWindowTitle(tr(" File Transfer"));
    // A label guesses rich text from the text itself: a name like
    // "<font size=7 color=red>" would take over the window.
    auto *label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    dialog->setLabel(label);
    // The percentage beside the bar, not drawn over it.
    auto *bar = new QProgressBar;
    bar->setStyleSheet(QStringLiteral("QProgressBar { text-align: right; margin-right: 3.5em; }"));
    dialog->setBar(bar);
    return dialog;
}

void CMyKorvan::makeReceiveDialog()
{
    // Widgets need a QApplication. Without one the dialog stays null and files are still received,
    // which is why the other receive methods test m_recvDialog before they use it.
    if (m_recvDialog || !qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    m_recvDialog = newTransferDialog();
    m_openButton = new QPushButton(tr("open"));
    m_openButton->setDefault(true);
    m_openButton->setEnabled(false);
    connect(m_openButton, &QPushButton::clicked, this, &CMyKorvan::slot_open_file);
    // In the cancel button's place: a click (or Escape) hides the window;
    // the transfer goes on.
    m_recvDialog->setCancelButton(m_openButton);
    // With either of these on, reaching the maximum would reset or hide the window just when
    // "open" becomes usable.
    m_recvDialog->setAutoReset(false);
    m_recvDialog->setAutoClose(false);
    m_recvDialog->setMinimumDuration(0);
    m_recvDialog->setLabelText(QString());
    // A new QProgressDialog starts a timer that shows it unasked. reset() stops that timer and
    // must follow setMinimumDuration, which can start it again.
    m_recvDialog->reset();
}

void CMyKorvan::showReceiveFailure(const QString &path, bool noSpace)
{
    // Cleared before the window test, so that the next file is accepted even in a front without a
    // window.
    m_recvNum = 0;
    if (!m_recvDialog)
        return;
    m_recvDialog->setLabelText((noSpace ? tr("not enough free space for:\n") : tr("could not write to:\n")) + path
                               + tr("\n\nYou can close this dialog now."));
    // A range of 0 to 1 at value 0 shows an empty bar, whatever length was announced.
    m_recvDialog->setRange(0, 1);
    m_recvDialog->setValue(0);
}

void CMyKorvan::p_event_file_start(int num, QString filename, int file_length)
{
    makeReceiveDialog();
    if (m_recvNum != 0)
        return; // one transfer at a time
    if (::saveDir().isEmpty())
        setSaveDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    const QString folder = ::saveDir() + QStringLiteral("/My Brevonix Received Files");
    // A receiver is replaced only when the folder has changed, and the test above makes sure that
    // no transfer is running in it then.
    if (!m_recvFile || m_recvFile->folder() != folder)
        m_recvFile = std::make_unique<FileReceiver>(folder);
    // Must be set before the outcome is handled: showReceiveFailure and receiveComplete put it
    // back to 0. Set after them, it would block all later files.
    m_recvNum = num;
    m_recvLength = file_length;
    // Used for the failure text only; on success the name comes from the path the receiver really
    // writes to.
    const QString shownName = filename.mid(filename.lastIndexOf(QLatin1Char('/')) + 1);
    const FileReceiver::Start started = m_recvFile->start(num, filename.toUtf8(), file_length);
    if (started == FileReceiver::Start::Started || started == FileReceiver::Start::Completed) {
        const QString stored = QFileInfo(m_recvFile->path()).fileName();
        if (m_recvDialog) {
            m_recvDialog->setLabelText(tr("receive:\t") + stored + tr("\nfrom:\t")
                                       + displayOf(QString::fromStdString(cname_copy_of_num(num))));
            // A range of 0 to 0 would turn the bar into an endless busy display. An empty file
            // gets 0 to 1 and is then filled by receiveComplete.
            m_recvDialog->setRange(0, qMax(file_length, 1));
            m_recvDialog->setValue(0);
        }
    } else {
        showReceiveFailure(folder + QLatin1Char('/') + shownName, started == FileReceiver::Start::NoSpace);
    }
    if (!m_recvDialog)
        return;
    m_recvDialog->setMinimumDuration(0);
    // The button may still be enabled from the file before, for the dialog is reused.
    m_openButton->setEnabled(false);
    m_recvDialog->show();
    // An empty file has nothing more to wait for.
    if (started == FileReceiver::Start::Completed)
        receiveComplete();
}

void CMyKorvan::receiveComplete()
{
    // Frees the place for the next sender. The receiver object itself is kept.
    m_recvNum = 0;
    if (!m_recvDialog)
        return;
    m_openButton->setEnabled(true);
    m_recvDialog->setValue(m_recvDialog->maximum());
    m_recvDialog->show();
    m_recvDialog->raise();
}

void CMyKorvan::p_event_file(int num, QByteArray buffer, int buffer_length)
{
    // Drops blocks from anyone but the current sender, and those still arriving after a failed or
    // finished transfer.
    if (num != m_recvNum || !m_recvFile || !m_recvFile->active())
        return;
    // The stated length is limited to the bytes that really came: 1000 stated with 600 in the
    // buffer writes 600.
    const int length = qMin(buffer_length, buffer.size());
    // Fetched before data() runs, so the failure message does not depend on what the receiver
    // still knows after failing.
    const QString path = m_recvFile->path();
    switch (m_recvFile->data(num, reinterpret_cast<const unsigned char *>(buffer.constData()), length)) {
    case FileReceiver::Data::Written:
        if (m_recvDialog)
            m_recvDialog->setValue(int(m_recvFile->position()));
        break;
    case FileReceiver::Data::Complete:
        receiveComplete();
        break;
    case FileReceiver::Data::Failed:
        showReceiveFailure(path);
        break;
    case FileReceiver::Data::Ignored:
        break;
    }
}

void CMyKorvan::p_event_file_stop(int num)
{
    // After a finished or failed file m_recvNum is 0, so a late stop leaves the window with its
    // "open" button or its error text alone.
    if (m_recvNum == 0 || num != m_recvNum)
        return;
    if (m_recvDialog)
        m_recvDialog->cancel();
    m_recvNum = 0;
    if (m_recvFile)
        m_recvFile->stop(num);
}

void CMyKorvan::p_event_record(QString participant_name, int status)
{
    setIsRecorded(status != 0);
    MyPlaySound(QStringLiteral("hand.wav"));
    addSystemLine(participant_name, status ? tr("Recording started by %1") : tr("Recording stopped by %1"), false);
}

namespace {

// The item of a participant's camera: 0 the own preview, else its video slot + 1.
int cameraItemOf(int num)
{
    if (num == 0)
        return 0;
    const int v = video_of_num(num, 0);
    // The missing slot is passed on as -1. Adding 1 to it would give 0, and the member's values
    // would land on the user's own preview.
    return v < 0 ? -1 : v + 1;
}

} // namespace

void CMyKorvan::p_event_voice_activity(int num, bool active)
{
    // The list row is updated in any case; the item only when the member has a video slot and the
    // item exists.
    m_participants->setVoiceActivity(num, active);
    IVideoItems *items = videoItems();
    const int item = cameraItemOf(num);
    if (items && item >= 0 && items->exists(item))
        items->setVoiceActivity(item, active);
}

void CMyKorvan::p_event_conn_quality(int num, int quality)
{
    IVideoItems *items = videoItems();
    const int item = cameraItemOf(num);
    if (items && item >= 0 && items->exists(item))
        items->setQuality(item, quality);
    // Kept outside the item test, so a member without a picture still gets the quality in the
    // list.
    m_participants->setQuality(num, quality);
}

void CMyKorvan::p_event_videofile_ended()
{
    // The player goes first, since releasePlayer waits until the audio playback thread has let go
    // of it. Only then are the second preview and the flag cleared. Playing a file excludes window
    // sharing, so the application list is looked at again at the end.
    releasePlayer();
    stop_preview_video(true);
    setIsVideoplay(false);
    slot_checkAppShare();
}
