// The operations the QML calls: placing, cancelling, answering and ending
// calls, the lock, refresh requests, e-mail invitations, removing members,
// chat, DTMF, files, and the own audio and video switches.

#include "CMyKorvan.h"

#include "DirectoryRequest.h"
#include "FileSender.h"
#include "FrontSettings.h"
#include "FrontVideo.h"
#include "FrontViews.h"
#include "Helper.h"
#include "MessageLogModel.h"
#include "ParticipantListModel.h"
#include "ShellValues.h"

#include "AppShare/AppSharing.h"
#include "Recording/NewRecording.h"
#include "Recording/mp4file.h"

#include "engine/CallState.h"
#include "engine/CallTCP.h"
#include "engine/ChannelTable.h"
#include "engine/FileSink.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QThread>

namespace {

// The SIP gateway behind the conference server, for telephone numbers.
const char kSipGatewayDomain[] = "sip.brevonix.net";

// Names travel as "display/address". This takes what stands before the last slash, so
// "Ann/sip:ann@host" gives "Ann"; a name without a slash gives an empty string.
QString displayOf(const QString &name)
{
    const int slash = name.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : name.left(slash);
}

// The counterpart of displayOf. Without a slash lastIndexOf gives -1, so mid starts at 0 and the
// whole name counts as the address.
QString addressOf(const QString &name)
{
    return name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

// Brings a SIP target into the form "name/sip:address", and on request also into the quoted form
// `"name" <sip:address>`. The result contains "sip:" whatever was typed, and the other slots look
// for that mark to tell SIP calls from the rest.
QString CMyKorvan::sipConferenceName(QString target, QString *display)
{
    // Every "sip:" is taken out first, so that the number test sees the bare target and the prefix
    // is not doubled when it is put back below.
    target.remove(QLatin1String("sip:"));
    const QByteArray plain = target.toUtf8();
    if (whatis_addr(plain.constData()) == ADDR_NUMBER)
        target = target + QLatin1String("/sip:") + target + QLatin1Char('@') + QLatin1String(kSipGatewayDomain);
    // The name ends at the first slash while addressOf starts after the last, so "A/B/ann@host"
    // drops the middle part. Without a slash the whole target serves as both name and address.
    const int first = target.indexOf(QLatin1Char('/'));
    const QString name = first < 0 ? target : target.left(first);
    QString address = addressOf(target);
    if (!address.startsWith(QLatin1String("sip:")))
        address.prepend(QLatin1String("sip:"));
    if (display)
        *display = QLatin1Char('"') + name + QStringLiteral("\" <") + address + QLatin1Char('>');
    return name + QLatin1Char('/') + address;
}

// ---- calls ------------------------------------------------------------------

void CMyKorvan::slot_start_call(QString target)
{
    if (target.isEmpty())
        return;
    // Only an address that already starts with "sip:" takes the SIP path. A bare telephone number
    // is not caught here and goes on to the server look-up.
    if (addressOf(target).startsWith(QLatin1String("sip:"))) {
        slot_start_sipcall(target);
        return;
    }
    slot_playSound(QStringLiteral("dial.wav"), false);
    IServerSession *s = session();
    if (!s)
        return;
    const QByteArray callee = target.toUtf8();
    char address1[256] = {};
    char address2[256] = {};
    uint16_t port1 = 0, port2 = 0;
    // Snapshot of the cancel counter. slot_cancel_call raises it, and can run during the look-up
    // below, when there is no new call object yet that it could delete.
    const uint32_t cancels = m_cancelSerial;
    {
        // The look-up keeps the event loop running: other slots and queued
        // handlers run meanwhile, the front's deletion waits for its end.
        BusyScope busy(this);
        s->translate2ip(callee.constData(), address1, &port1, address2, &port2);
    }
    // Whatever the look-up wrote, both buffers end within their 256 bytes before they are read as
    // strings.
    address1[sizeof address1 - 1] = 0;
    address2[sizeof address2 - 1] = 0;
    // Given up meanwhile: cancelled, or the program quits.
    if (m_isClosing || m_cancelSerial != cancels || m_dying)
        return;
    // Without a numeric IPv4 or IPv6 address there is nothing to connect to, so the attempt ends
    // here and callCreated is not emitted.
    const int kind = whatis_addr(address1);
    if (kind != ADDR_IPV4 && kind != ADDR_IPV6)
        return;
    const char *address = address1;
    // The public address goes with the second port if the server gave one, otherwise with the
    // first. With ports 5000 and 0 the call uses 5000, with 5000 and 6000 it uses 6000.
    uint16_t port = port2 != 0 ? port2 : port1;
    if (QString::fromUtf8(address1) == s->publicAddress()) {
        // Behind the same public address: the callee's local address.
        address = address2;
        port = port1;
    }
    // An earlier call object is handed to m_replacedCalls instead of being deleted here, because
    // deleting one waits for its call thread.
    if (m_pendingCall)
        m_replacedCalls.emplace_back(m_pendingCall);
    m_pendingCall = invite_participant(address, port, callee.constData());
    if (m_pendingCall)
        emit callCreated(target);
}

// Calls through SIP without a look-up, so no event loop runs in between and no cancel check is
// needed.
void CMyKorvan::slot_start_sipcall(QString target)
{
    if (target.isEmpty())
        return;
    QString display;
    const QString name = sipConferenceName(target, &display);
    if (m_pendingCall)
        m_replacedCalls.emplace_back(m_pendingCall);
    m_pendingCall = invite_sip_participant(display.toUtf8().constData(), name.toUtf8().constData());
    slot_playSound(QStringLiteral("dial.wav"), false);
    // Reports the normalized name, not the typed target. If the QML hands this name back to
    // slot_cancel_call, its "sip:" selects the SIP branch there.
    if (m_pendingCall)
        emit callCreated(name);
}

// Gives up the pending call, or one that slot_start_call is still looking up; in the second case
// raising the counter is what stops it.
void CMyKorvan::slot_cancel_call(QString target)
{
    // Must come before the early return: during a look-up there may be no pending call, yet the
    // waiting slot_start_call has to see the change.
    ++m_cancelSerial;
    addSystemLine(target, tr("Call to %1 canceled"), true);
    if (!m_pendingCall || callstate::state() == callstate::kIdle)
        return;
    // A SIP callee is removed like a participant, any other is told through the server. Without a
    // session nothing is sent, but the local call is still cleared.
    if (target.contains(QLatin1String("sip:")))
        kick_off_participant(target.toUtf8().constData());
    else if (IServerSession *s = session())
        s->RejectCall(REJECT_REASON_CALL_CANCELED);
    // The state goes to idle before the delete, which may block for a while, and the pointer is
    // cleared after it so that the object is not deleted twice.
    callstate::set(callstate::kIdle, nullptr);
    delete m_pendingCall; // waits for the call thread's one send
    m_pendingCall = nullptr;
}

void CMyKorvan::slot_hangup()
{
    hangup();
}

// Toggles the lock and tells the others twice over: with an immediate update and with a message
// that is only a header, its last value being 1 for locked and 0 for open.
void CMyKorvan::slot_lock()
{
    m_isLocked = !m_isLocked;
    emit isLockedChanged(m_isLocked);
    slot_sendUpdateNow();
    unsigned char m[msg::kHeaderBytes];
    msg::writeHeader(m, msg::kLockState, crc_of_num(0), m_isLocked ? 1 : 0);
    send_data(m, sizeof m, false, false);
}

// The caller's name serves only to choose between the SIP and the ordinary accept; the session
// itself has to know which call is waiting.
void CMyKorvan::slot_accept_call(QString caller)
{
    IServerSession *s = session();
    if (!s)
        return;
    if (caller.contains(QLatin1String("sip:")))
        s->AcceptSipCall();
    else
        s->AcceptCall();
}

// Logs the rejection before looking at the session, so the line appears even when there is none. A
// SIP rejection carries no reason and writes no call list entry.
void CMyKorvan::slot_reject_call(QString caller, int reason)
{
    addSystemLine(caller, tr("Call from %1 rejected"), false);
    IServerSession *s = session();
    if (caller.contains(QLatin1String("sip:"))) {
        if (s)
            s->RejectSipCall();
        return;
    }
    // Only this reason leaves a call list entry; for others just the system line remains.
    if (reason == REJECT_REASON_CALL_REJECTED)
        writeCallListEntry(caller, 3);
    if (s)
        s->RejectCall(reason);
}

// Addresses the refresh to one member by the checksum of its UTF-8 name. Without a listening
// session nothing is sent, but the own contact list is updated in either case.
void CMyKorvan::slot_sendRefresh(QString target, bool update)
{
    if (m_pListenSession) {
        const QByteArray name = target.toUtf8();
        const uint32_t ids[2] = {calc_crc(name.constData(), name.size()), 0};
        unsigned char m[msg::kHeaderBytes];
        msg::writeHeader(m, update ? msg::kContactListRefresh : msg::kDatabaseRefresh, ids[0], 0);
        BaseTCP::send_udp(ids, 1, m, sizeof m, true);
    }
    event_contact_list_update();
}

void CMyKorvan::slot_emailInvite(bool sendEmail)
{
    // Without the directory's conference link an invitation would carry
    // nothing to join with: say so instead.
    if (frontsetting::callUrl().isEmpty()) {
        if (IFrontViews *views = frontViews())
            views->showPopUp(tr("Your account has no invitation link: the directory server gives none for it.\n"
                                "Nothing was copied and no mail was opened."),
                             QString(), tr("No invitation link"), QVariantMap());
        return;
    }
    // The same link serves both ways: without sendEmail it only goes to the clipboard, which needs
    // a GUI application to exist.
    if (!sendEmail) {
        if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
            QGuiApplication::clipboard()->setText(frontsetting::callUrl(), QClipboard::Clipboard);
        return;
    }
    const QString own = nameMail();
    // The own name up to its first slash, or all of it when there is no slash.
    const QString name = own.left(own.indexOf(QLatin1Char('/')) < 0 ? own.size() : own.indexOf(QLatin1Char('/')));
    const QString subject = name + QLatin1Char(' ') + tr(" invites you to a Brevonix conference");
    const QString body = QStringLiteral("\n\n") + tr("Just click on the link below to join the conference:")
                         + QLatin1Char('\n') + frontsetting::callUrl() + QStringLiteral("\n\n");
    // Subject and body are percent-encoded because a raw "&", "#" or line break in them would cut
    // or garble the mailto link.
    const QString link = QStringLiteral("mailto:?subject=") + QString::fromLatin1(QUrl::toPercentEncoding(subject))
                         + QStringLiteral("&body=") + QString::fromLatin1(QUrl::toPercentEncoding(body));
    QDesktopServices::openUrl(QUrl(link, QUrl::TolerantMode));
}

// Number 0 is the own entry, so only numbers above it can be removed.
void CMyKorvan::slot_kickoff(int num)
{
    if (num > 0)
        kick_off_participant(cname_copy_of_num(num).c_str());
}

// An empty recipient is passed on as a null pointer, not as an empty name. The Ckorvan:: qualifier
// is needed, since the bare name would find this QString version first.
void CMyKorvan::send_chat_message(QString to, QString text)
{
    const QByteArray t = text.toUtf8();
    if (!to.isEmpty())
        Ckorvan::send_chat_message(to.toUtf8().constData(), t.constData());
    else
        Ckorvan::send_chat_message(nullptr, t.constData());
}

void CMyKorvan::slot_sendDtmf(int key)
{
    send_dtmf_digit(key);
}

// ---- files -----------------------------------------------------------------

void CMyKorvan::slot_send_file(QString participant, QUrl fileUrl)
{
    if (fileUrl.isEmpty())
        return;
    // One transfer at a time: a second one started while this one keeps the
    // event loop running would interleave its pieces with these.
    if (m_sendingFile)
        return;
    // Announces the file; refused when it cannot be read or its length
    // cannot travel (32-bit signed).
    FileSender sender(engineFileSink(*this, participant.toUtf8()));
    if (!sender.open(fileUrl.toLocalFile()))
        return;
    // The narrowing loses nothing, as open has already refused lengths beyond a signed 32-bit
    // value.
    const int size = int(sender.size());
    const QString fileName = QString::fromUtf8(sender.fileName());

    // Held to the end of the slot: the loop below runs the event loop, and this object must not be
    // deleted meanwhile.
    BusyScope busy(this);
    m_sendingFile = true;
    // A QPointer, because the dialog may be destroyed by a handler run from processEvents. It then
    // turns null, and it also stays null without a QApplication, hence the checks below.
    QPointer<QProgressDialog> dialog;
    if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
        dialog = newTransferDialog();
        dialog->setRange(0, size);
        dialog->setMinimumDuration(0);
        dialog->setLabelText(tr("send:\t") + fileName + tr("\nto:\t") + displayOf(participant));
        auto *cancel = new QPushButton(tr("cancel"));
        cancel->setDefault(true);
        dialog->setCancelButton(cancel);
        // With automatic closing and resetting off, reaching the maximum does not hide the dialog
        // or start it over; it lives until it is deleted after the loop.
        dialog->setAutoClose(false);
        dialog->setAutoReset(false);
        dialog->show();
    }
    m_fileDialog = dialog;

    // Read once, so the whole transfer is paced by the rate in force at its start.
    const float kbps = AS_kbps.load();
    while (!sender.atEnd()) {
        if (dialog)
            dialog->setValue(int(sender.position()));
        // Lets the cancel button, the quit request and other slots get through between two pieces;
        // the flags are tested right afterwards, before the next piece goes out.
        QCoreApplication::processEvents();
        // Cancelled by the user, or the program quits meanwhile.
        if ((dialog && dialog->wasCanceled()) || m_isClosing || m_dying) {
            sender.cancel();
            break;
        }
        // Ended short of the end: the conference emptied, or the file could
        // no longer be read (the receiver was told to drop it).
        if (!sender.sendChunk(kbps) && !sender.atEnd())
            break;
        QThread::msleep(FileSender::kPauseMs);
    }
    if (dialog) {
        dialog->setValue(size);
        delete dialog.data();
    }
    m_sendingFile = false;
}

void CMyKorvan::slot_open_file()
{
    // The folder name holds spaces, which the tolerant parsing accepts and encodes.
    const QString folder = QStringLiteral("file://") + frontsetting::saveDir()
                           + QStringLiteral("/My Brevonix Received Files/");
    QDesktopServices::openUrl(QUrl(folder, QUrl::TolerantMode));
}

// ---- own audio and video ---------------------------------------------------

void CMyKorvan::slot_sendAudio(bool status)
{
    // Three outcomes: allowed and on sends, on without permission raises the hand, off mutes.
    // Outside a connection the first only records the state and starts nothing.
    if (status && m_allowAudio) {
        if (inConnection()) {
            send_AV(nullptr, true, false);
            start_own_audio();
        }
        setAudioState(AV_STATE_SEND);
        m_participants->setAudioState(0, AV_STATE_SEND);
    } else if (status) {
        send_handraise(true, false);
        setAudioState(AV_STATE_HAND);
        m_participants->setAudioState(0, AV_STATE_HAND);
    } else {
        stop_own_audio();
        setAudioState(AV_STATE_MUTE);
        m_participants->setAudioState(0, AV_STATE_MUTE);
        // Without permission, switching off also means lowering a hand that may have been raised.
        if (!m_allowAudio)
            send_handraise(false, false);
    }
}

// Follows the same three cases as slot_sendAudio, with the last argument true for video, and also
// keeps the own video item, number 0, in step.
void CMyKorvan::slot_sendVideo(bool status)
{
    IVideoItems *items = videoItems();
    if (status && m_allowVideo) {
        if (inConnection()) {
            send_AV(nullptr, true, true);
            start_sending_video(0);
        }
        setVideoState(AV_STATE_SEND);
        m_participants->setVideoState(0, AV_STATE_SEND);
        // The item shows video only once it exists and has a name.
        if (items && items->exists(0) && !items->name(0).isEmpty())
            items->setHasVideo(0, true);
    } else if (status) {
        send_handraise(true, true);
        setVideoState(AV_STATE_HAND);
        m_participants->setVideoState(0, AV_STATE_HAND);
    } else {
        if (items && items->exists(0))
            items->setHasVideo(0, false);
        stop_sending_video(0);
        setVideoState(AV_STATE_MUTE);
        m_participants->setVideoState(0, AV_STATE_MUTE);
        if (!m_allowVideo)
            send_handraise(false, true);
    }
}

// An allowing order only permits (a muted member stays muted): the row
// changes when the member reports what it does. A stopping order is obeyed,
// and the member's report follows.
void CMyKorvan::slot_remoteAudio(int num, bool status)
{
    if (moderator.load() <= 3)
        return;
    // Only a stopping order changes the row at once; an allowing one leaves it until the member
    // reports.
    if (!status)
        m_participants->setAudioState(num, AV_STATE_MUTE);
    send_AV(cname_copy_of_num(num).c_str(), status, false);
}

void CMyKorvan::slot_remoteVideo(int num, bool status)
{
    if (moderator.load() <= 3)
        return;
    if (!status)
        m_participants->setVideoState(num, AV_STATE_MUTE);
    send_AV(cname_copy_of_num(num).c_str(), status, true);
}

// ---- recording ----------------------------------------------------------------

void CMyKorvan::slot_record(bool status)
{
    if (!m_korvan)
        return;
    setIsRecorded(status);
    record(status);
}

void CMyKorvan::slot_playRecord()
{
    // Before the first recording the name is empty: the folder opens.
    QString path = NewRecording::recordingsPath(::saveDir());
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    QDesktopServices::openUrl(QUrl::fromLocalFile(path + NewRecording::lastFileName()));
}

void CMyKorvan::slot_openRecordFolder()
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(NewRecording::recordingsPath(::saveDir())));
}

// ---- a video file played into the conference --------------------------------

void CMyKorvan::unshareAllWindows()
{
    // Sharing is stopped before the windows are released one by one. Neither m_isShare nor the
    // state sent to the others is changed here; that is up to the callers.
    AppSharing *sharing = appSharing();
    sharing->Stop();
    for (uint64_t window : sharing->GetWindowList())
        if (sharing->isShareWindow(window))
            sharing->UnshareWindow(window);
}

void CMyKorvan::slot_send_video(QUrl fileUrl)
{
    // Everything that may feed the shared stream is ended first: windows, an earlier player, its
    // preview. An empty URL therefore just stops what was playing.
    unshareAllWindows();
    releasePlayer();
    stop_preview_video(true);
    setIsVideoplay(false);
    // The stopped streams settle; queued handlers may run meanwhile.
    eventLoopWait(200, nullptr);
    if (fileUrl.isEmpty())
        return;
    const QString path = fileUrl.toLocalFile();
    auto player = std::make_shared<mp4file>(path.toUtf8().constData());
    int width = 0, height = 0;
    // The size doubles as the format check: a file that yields none is not played. The player is
    // released before the message box, which blocks until it is answered.
    if (!player->getVideoSize(&width, &height)) {
        player.reset();
        if (qobject_cast<QApplication *>(QCoreApplication::instance()))
            QMessageBox::information(nullptr, QStringLiteral("Brevonix"), tr("%1 wrong mp4 format").arg(path),
                                     QMessageBox::Ok);
        return;
    }
    m_avf.set(player);
    // The share is announced only if none is marked yet, so changing from one file to the next
    // does not announce it again.
    if (!m_isShare) {
        setIsShare(true);
        sendShareState(2);
    }
    setIsVideoplay(true);
    emit videoplayDurationChanged(getVideoplayDuration());
    start_preview_video(width, height, path, true);
    // The closing slash gives the "display/address" form with an empty address, so the slashes
    // inside the path stay part of the display name.
    if (IVideoItems *items = videoItems())
        if (items->exists(IVideoItems::kAppItem))
            items->setName(IVideoItems::kAppItem, tr("Video ") + path + QLatin1Char('/'));
    // Stream 1 carries the shared picture, beside stream 0 for the own video. Outside a connection
    // only the preview runs.
    if (inConnection())
        start_sending_video(1);
}

void CMyKorvan::slot_resume_videoplay()
{
    // The current source may be missing or of another kind; the cast then gives null and nothing
    // happens. The local shared pointer keeps the player alive during the call.
    if (auto p = std::dynamic_pointer_cast<mp4file>(m_avf.get()))
        p->Resume();
}

void CMyKorvan::slot_pause_videoplay()
{
    if (auto p = std::dynamic_pointer_cast<mp4file>(m_avf.get()))
        p->Pause();
}

// Stopping by hand takes the same path as the handler for a file that has ended.
void CMyKorvan::slot_stop_videoplay()
{
    event_videofile_ended();
}

void CMyKorvan::slot_playSound(QString wav, bool)
{
    MyPlaySound(wav);
    if (IFrontViews *views = frontViews())
        views->alert(0);
}

void CMyKorvan::bitrateSettingsChanged(int kbps)
{
    set_totalbitrate(float(kbps), false);
}
