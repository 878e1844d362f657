// The periodic reports (status every 12 s, sharing check every 5 s, quality
// every 3 s), the presence report and the clean-up at quit.

#include "CMyKorvan.h"

#include "DirectoryRequest.h"
#include "FrontSettings.h"
#include "FrontVideo.h"
#include "FrontViews.h"
#include "Helper.h"

#include "AppShare/AppListModel.h"
#include "AppShare/AppSharing.h"
#include "engine/BaseTCP.h"
#include "engine/CallState.h"
#include "engine/ChannelTable.h"
#include "engine/Operations.h"

#include <QCursor>
#include <QGuiApplication>
#include <QTimer>

#include <utility>
#include <vector>

namespace {

// Calls of slot_sendUpdate in a row with an unmoved pointer before the user counts as away: at one
// call every 12 s that is 600 s. Calls through slot_sendUpdateNow count down too.
constexpr int kIdleTicks = 50;

} // namespace

// Scopes may nest: only the one that brings m_busy back to 0 deletes a front that slot_cleanup
// marked as dying. deleteLater leaves the object alive for the code still returning through it.
CMyKorvan::BusyScope::~BusyScope()
{
    if (--front->m_busy == 0 && front->m_dying)
        front->deleteLater();
}

// Packs three independent flags into decimal digits: connected and locked gives 11, connected and
// away gives 101.
int CMyKorvan::conferenceState() const
{
    return (inConnection() ? 1 : 0) + (m_isLocked ? 10 : 0) + (m_away ? 100 : 0);
}

// Grades from 4 (best) to 0. The backlog sets the start value and the variance takes points off:
// 12 unacknowledged and 120 ms give 3 - 2 = 1. A variance above 200 ms takes at least 4 and so
// gives 0 whatever the backlog.
int CMyKorvan::connectionQuality(int unacknowledged, int varianceMs)
{
    int q = unacknowledged <= 10 ? 4 : unacknowledged <= 15 ? 3 : unacknowledged <= 20 ? 2 : unacknowledged <= 25 ? 1 : 0;
    q -= varianceMs <= 50 ? 0 : varianceMs <= 100 ? 1 : varianceMs <= 150 ? 2 : varianceMs <= 200 ? 3
                                                                                  : varianceMs <= 250 ? 4 : 5;
    return q < 0 ? 0 : q;
}

void CMyKorvan::slot_sendUpdate(bool now, bool doListUpdate)
{
    if (m_isClosing)
        return;
    // The session is updated on every call, also on those that send no directory request below.
    if (IServerSession *s = session())
        s->update();
    // The pointer position only means something with a screen.
    const QPoint p = qobject_cast<QGuiApplication *>(QCoreApplication::instance()) ? QCursor::pos() : QPoint();
    // An unmoved pointer runs the countdown down to 0, where m_away turns true and stays so until
    // the pointer moves. Without a GUI application the point is (0,0) each time, so the countdown
    // runs out there too.
    if (p == m_lastCursorPos) {
        if (m_idleCountdown != 0) {
            --m_idleCountdown;
            m_away = m_idleCountdown == 0;
        } else {
            m_away = true;
        }
    } else {
        if (m_idleCountdown == 0)
            now = true; // back from absence: report at once
        m_lastCursorPos = p;
        m_idleCountdown = kIdleTicks;
        m_away = false;
    }
    // After a report the tick stands at 1, so the next seven calls return here and the eighth
    // sends: about 96 s at 12 s a call. An immediate report restarts this count.
    if (!now && m_updateTick % 8 != 0) {
        ++m_updateTick;
        return;
    }
    m_updateTick = 0;
    sendDirectoryRequest(QStringLiteral("data_update.php"),
                         {{QStringLiteral("login_mail"), frontsetting::userMail()},
                          {QStringLiteral("login_pass"), frontsetting::password()},
                          {QStringLiteral("inKonf"), QString::number(conferenceState())},
                          {QStringLiteral("time_zone"), QString::number(frontsetting::timeZone())}});
    if (now && doListUpdate)
        slot_sendStatusUpdate();
    ++m_updateTick;
}

void CMyKorvan::slot_sendUpdateNow()
{
    slot_sendUpdate(true, true);
}

// The contacts go out as an array of C strings closed by a null pointer, as no count is passed.
// The pointers lead into `names`, which must therefore outlive the call.
void CMyKorvan::slot_sendStatusUpdate()
{
    IFrontViews *views = frontViews();
    if (!views || views->isLight())
        return;
    const QStringList contacts = views->getContacts();
    std::vector<QByteArray> names;
    names.reserve(size_t(contacts.size()));
    for (const QString &c : contacts)
        names.push_back(c.toUtf8());
    std::vector<const char *> list;
    for (const QByteArray &n : names)
        list.push_back(n.constData());
    list.push_back(nullptr);
    send_status_update(list.data(), !m_isClosing, inConnection(), m_isLocked, m_away);
}

// Shows the desktops and the windows known so far at once, then lists the windows anew on a worker
// thread; windowListingDone takes over the result.
void CMyKorvan::slot_checkAppShare()
{
    if (m_isClosing || !m_korvan || !app_list || moderator.load() <= 0)
        return;
    // Assigning to a std::thread that is still joinable would end the program, so a request during
    // a listing is only noted.
    if (m_listing.joinable()) {
        m_listAgain = true; // the running listing is followed by another
        return;
    }
    AppSharing *sharing = appSharing();
    sharing->ListDesktop();
    showAppList();
    // A listing only drops windows: nothing shared now stays so.
    endShareWhenNothingShared();
    // Cleared before the thread starts; done later, it could wipe out the worker's true.
    m_listed = false;
    m_listing = std::thread([this, sharing] {
        sharing->RefreshWindowList();
        m_listed = true;
    });
    m_listingTimer->start();
}

void CMyKorvan::windowListingDone()
{
    m_listingTimer->stop();
    // Joined before the checks below, so the thread is collected even when the front is closing.
    // The join also makes m_listing free for the next slot_checkAppShare.
    if (m_listing.joinable())
        m_listing.join();
    // Several requests during one listing leave one mark and lead to one more listing. Taking it
    // before the early return keeps no old mark behind.
    const bool again = std::exchange(m_listAgain, false);
    if (m_isClosing || !m_korvan || !app_list || moderator.load() <= 0)
        return;
    showAppList();
    // A shared application may have quit.
    endShareWhenNothingShared();
    if (again)
        slot_checkAppShare();
}

void CMyKorvan::showAppList()
{
    AppSharing *sharing = appSharing();
    QList<QPair<QString, bool>> apps;
    for (uint64_t window : sharing->GetWindowList())
        apps.append({sharing->GetQCaption(window), sharing->isShareWindow(window)});
    app_list->setApps(apps);
}

void CMyKorvan::endShareWhenNothingShared()
{
    // A running video playback keeps the share going although no window is shared.
    if (!m_isShare || m_isVideoplay || !appSharing()->GetSharedWindows().isEmpty())
        return;
    sendShareState(3);
    setIsShare(false);
    if (IVideoItems *items = videoItems())
        if (items->exists(IVideoItems::kAppItem))
            items->setHasVideo(IVideoItems::kAppItem, false);
    if (m_isSip)
        for (auto &ref : m_pVideoEncSession)
            if (std::shared_ptr<IEncoderSession> e = ref.get())
                e->messaging().sendMessage(TM_SEND_KEYFRAME);
}

void CMyKorvan::slot_checkQuality()
{
    if (m_isClosing)
        return;
    const ops::LinkState link = ops::conferenceLinkState();
    // Without a measurement the quality counts as 0, the lowest grade. It is reported locally in
    // any case, but sent to others only within a conference, as a bare header with the grade in
    // its last field.
    const int quality = link.measured ? connectionQuality(link.unacknowledged, link.varianceMs) : 0;
    event_conn_quality(0, quality);
    if (inConnection()) {
        unsigned char m[msg::kHeaderBytes];
        msg::writeHeader(m, msg::kConnectionQuality, crc_of_num(0), uint32_t(quality));
        send_data(m, sizeof m, false, false);
    }
}

void CMyKorvan::slot_cleanup()
{
    // Set first: from here the periodic slots return at once, and the status update below tells
    // the contacts that this user is no longer online.
    m_isClosing = true;
    m_updateTimer->stop();
    m_qualityTimer->stop();
    sendDirectoryRequest(QStringLiteral("data_logout.php"),
                         {{QStringLiteral("login_mail"), frontsetting::userMail()},
                          {QStringLiteral("login_pass"), frontsetting::password()}});
    if (IServerSession *s = session()) {
        // A call still being set up is ended by its direction: an outgoing one is cancelled, an
        // incoming one rejected.
        const int state = callstate::state();
        if (state == callstate::kCalling)
            s->RejectCall(REJECT_REASON_CALL_CANCELED);
        else if (state == callstate::kCalled)
            s->RejectCall(REJECT_REASON_CALL_REJECTED);
    }
    if (inConnection())
        hangup();
    slot_sendStatusUpdate();
    deinit();
    appSharing()->Stop();
    eventLoopWait(500, nullptr);
    // A BusyScope still open means that a method of this front is running further up the stack, so
    // its destructor does the deletion instead.
    if (m_busy > 0)
        m_dying = true; // the busy operation deletes the front when it returns
    else
        deleteLater();
}
