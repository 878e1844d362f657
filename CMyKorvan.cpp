// The front class: construction, state, the forwarding of engine events to
// the GUI thread, the video windows of the decoder sessions and the quality
// text of the transport.

#include "CMyKorvan.h"

#include "FileReceiver.h"
#include "FrontSettings.h"
#include "FrontVideo.h"
#include "ParticipantListModel.h"
#include "PopUpCallback.h"
#include "ShellValues.h"

#include "AppShare/AppSharing.h"
#include "Recording/mp4file.h"
#include "engine/CallTCP.h"
#include "engine/ChannelTable.h"
#include "engine/ListenTCP.h"

#include <QCoreApplication>
#include <QProgressDialog>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <vector>

namespace {

// Assigns the video slots of get_video_window; used only there.
std::mutex g_videoSlotMutex;

QString text(const char *utf8)
{
    return utf8 ? QString::fromUtf8(utf8) : QString();
}

// An I420 picture of one grey, for tiles that wait for their first picture.
std::vector<unsigned char> greyPicture(int width, int height)
{
    const size_t luma = size_t(width) * size_t(height);
    const size_t chroma = size_t(width / 2) * size_t(height / 2);
    std::vector<unsigned char> p(luma + 2 * chroma);
    std::fill(p.begin(), p.begin() + luma, 222);
    std::fill(p.begin() + luma, p.begin() + luma + chroma, 126);
    std::fill(p.begin() + luma + chroma, p.end(), 129);
    return p;
}

// Picture sizes a decoder may report; anything else gets no grey picture.
bool plausibleSize(int width, int height)
{
    return width > 0 && height > 0 && width <= 8192 && height <= 8192;
}

} // namespace

CMyKorvan::CMyKorvan(const char *ownName, unsigned long long windowId)
    : Ckorvan(ownName, reinterpret_cast<void *>(uintptr_t(windowId)))
{
    m_shareTimer = new QTimer(this);
    m_updateTimer = new QTimer(this);
    m_qualityTimer = new QTimer(this);
    m_contactListTimer = new QTimer(this);

    m_allowAudio = moderator.load() > 3;
    m_allowVideo = moderator.load() > 3;

    g_frontState = this;
    // The engine reaches application sharing through `win` (a test may have
    // installed its own).
    if (!win)
        win = appSharing();
    m_participants = new ParticipantListModel(this);
    m_participants->addParticipant(0, nameMail(), 0);

    slot_sendAudio(true);
    slot_sendVideo(true);

    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &CMyKorvan::slot_cleanup);
    if (auto *s = dynamic_cast<QObject *>(settings))
        if (s->metaObject()->indexOfSignal("bitRateChanged(int)") >= 0)
            connect(s, SIGNAL(bitRateChanged(int)), this, SLOT(bitrateSettingsChanged(int)));

    m_contactListTimer->setInterval(500);
    m_contactListTimer->setSingleShot(true);
    connect(m_contactListTimer, &QTimer::timeout, this, &CMyKorvan::doContactListUpdate);
}

CMyKorvan::~CMyKorvan()
{
    stopAudio();
    if (m_korvan == this)
        m_korvan = nullptr;
    if (g_frontState == this)
        g_frontState = nullptr;
    delete m_participants;
    m_participants = nullptr;
    delete m_fileDialog.data();
    delete m_recvDialog.data();
    for (QTimer *t : {m_contactListTimer, m_qualityTimer, m_updateTimer, m_shareTimer}) {
        t->stop();
        delete t;
    }
    delete m_pendingCall;
    m_pendingCall = nullptr;
}

ListenTCP *CMyKorvan::session() const
{
    return dynamic_cast<ListenTCP *>(m_pListenSession);
}

int CMyKorvan::sessionPort() const
{
    // Over the TCP fallback the session is on the server's port 443.
    if (BaseTCP::fallbackConnected())
        return 443;
    ListenTCP *s = session();
    return s ? s->localPort() : 0;
}

int CMyKorvan::getNumParticipants() const
{
    return m_participants ? m_participants->rowCount() : 0;
}

// ---- state --------------------------------------------------------------

template <typename T, typename S> bool CMyKorvan::change(T &field, T value, S signal)
{
    if (field == value)
        return false;
    field = value;
    emit(this->*signal)(value);
    return true;
}

void CMyKorvan::setIsConnected(bool state) { change(m_isConnected, state, &CMyKorvan::isConnectedChanged); }
void CMyKorvan::setAudioState(AVState state) { change(m_ownAudioState, state, &CMyKorvan::ownAudioStateChanged); }
void CMyKorvan::setVideoState(AVState state) { change(m_ownVideoState, state, &CMyKorvan::ownVideoStateChanged); }
void CMyKorvan::setIsLocked(bool locked) { change(m_isLocked, locked, &CMyKorvan::isLockedChanged); }
void CMyKorvan::setInCall(bool state) { change(m_inCall, state, &CMyKorvan::inCallStateChanged); }
void CMyKorvan::setIsAppCtrl(bool state) { change(m_isAppCtrl, state, &CMyKorvan::isAppCtrlChanged); }
void CMyKorvan::setIsClosing(bool state)
{
    if (m_isClosing.exchange(state) != state)
        emit isClosingChanged(state);
}
void CMyKorvan::setIsRecorded(bool state) { change(m_isRecorded, state, &CMyKorvan::isRecordedChanged); }
void CMyKorvan::setInfo(QString info) { change(m_info, info, &CMyKorvan::infoChanged); }
void CMyKorvan::setAllowAppShare(bool state) { change(m_allowAppShare, state, &CMyKorvan::allowAppShareChanged); }
void CMyKorvan::setIsVideoplay(bool state) { change(m_isVideoplay, state, &CMyKorvan::isVideoplayChanged); }
void CMyKorvan::setNumIntelEncoders(int n) { change(m_numIntelEncoders, n, &CMyKorvan::numIntelEncodersChanged); }
void CMyKorvan::setNumIntelDecoders(int n) { change(m_numIntelDecoders, n, &CMyKorvan::numIntelDecodersChanged); }

void CMyKorvan::setAllowedLightTarget(QString target)
{
    change(m_allowedLightTarget, target, &CMyKorvan::allowedLightTargetChanged);
}

void CMyKorvan::setIsSip(bool state)
{
    if (m_isSip.exchange(state) != state)
        emit isSipStateChanged(state);
}

void CMyKorvan::setIsShare(bool state)
{
    if (m_isShare.exchange(state) != state)
        emit isShareStateChanged(state);
}

namespace {

std::shared_ptr<mp4file> filePlayer()
{
    return std::dynamic_pointer_cast<mp4file>(m_avf.get());
}

} // namespace

double CMyKorvan::getVideoplayDuration() const
{
    const std::shared_ptr<mp4file> p = filePlayer();
    return p ? p->getDuration() : 0;
}

double CMyKorvan::getVideoplayTime() const
{
    const std::shared_ptr<mp4file> p = filePlayer();
    return p ? p->getTime() : 0;
}

void CMyKorvan::setVideoplayDuration(double time)
{
    emit videoplayDurationChanged(time);
}

void CMyKorvan::setVideoplayTime(double time)
{
    if (const std::shared_ptr<mp4file> p = filePlayer())
        p->setTime(time);
    emit videoplayTimeChanged(time);
}

void CMyKorvan::tickVideoplayTime()
{
    // Emitted on the playback thread; receivers on the GUI thread get it queued.
    emit videoplayTimeChanged(getVideoplayTime());
}

void CMyKorvan::releasePlayer()
{
    std::shared_ptr<IVideoFilePlayer> p = m_avf.take();
    // Nobody can take a new reference now; the playback thread holds one
    // only for the block it is mixing.
    while (p && p.use_count() > 1)
        QThread::yieldCurrentThread();
    p.reset();
}

void CMyKorvan::storeText(QString CMyKorvan::*field, QString value, void (CMyKorvan::*signal)(QString),
                          const char *setter)
{
    // Set on the network, encoder or audio thread: the store and its signal
    // happen on the GUI thread, in the order of the calls.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, setter, Qt::QueuedConnection, Q_ARG(QString, value));
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_textMutex);
        if (this->*field == value)
            return;
        this->*field = value;
    }
    emit(this->*signal)(value);
}

void CMyKorvan::setQualityInfo(QString info)
{
    storeText(&CMyKorvan::m_qualityInfo, info, &CMyKorvan::qualityInfoChanged, "setQualityInfo");
}

void CMyKorvan::setVideoInfo(QString info)
{
    storeText(&CMyKorvan::m_sendVideoInfo, info, &CMyKorvan::videoInfoChanged, "setVideoInfo");
}

void CMyKorvan::setAudioInfo(QString info)
{
    storeText(&CMyKorvan::m_sendAudioInfo, info, &CMyKorvan::audioInfoChanged, "setAudioInfo");
}

QString CMyKorvan::qualityInfo() const
{
    std::lock_guard<std::mutex> lock(m_textMutex);
    return m_qualityInfo;
}

QString CMyKorvan::sendVideoInfo() const
{
    std::lock_guard<std::mutex> lock(m_textMutex);
    return m_sendVideoInfo;
}

QString CMyKorvan::sendAudioInfo() const
{
    std::lock_guard<std::mutex> lock(m_textMutex);
    return m_sendAudioInfo;
}

// ---- quality text -----------------------------------------------------------

QString CMyKorvan::qualityText(int rttMs, float loss)
{
    float x = 100.0f * loss + 0.49f;
    if (!(x < 100.0f)) // also NaN
        x = 100.0f;
    char buffer[80];
    std::snprintf(buffer, sizeof buffer, "%.0f%% %ims", double(100.0f - x), rttMs);
    return QString::fromLatin1(buffer);
}

void CMyKorvan::StatistikUpdate(int rttMs, float loss)
{
    // Called with the network mutex held: nothing here may take it. A
    // session that is not on UDP runs over the TCP fallback (port 443).
    ListenTCP *s = session();
    if (s && !s->udpMode())
        setQualityInfo(tr("HTTPS connection to server only.\nQuality could suffer!"));
    else
        setQualityInfo(qualityText(rttMs, loss));
}

// ---- video windows ----------------------------------------------------------

int CMyKorvan::get_video_window(const char *name, int width, int height, int stream)
{
    const int num = num_of_cname(name);
    int v = video_of_num(num, stream);
    if (v < 0) {
        disableEmptyVideos();
        std::lock_guard<std::mutex> lock(g_videoSlotMutex);
        v = video_of_num(num, stream);
        if (v < 0)
            v = set_video(num, stream);
        if (v < 0)
            return 0;
    }
    IVideoItems *items = videoItems();
    const int item = v + 1;
    if (!items || !items->exists(item))
        return 0;
    items->setNum(item, num);
    items->setName(item, text(name));
    if (items->exists(item) && plausibleSize(width, height)) {
        const std::vector<unsigned char> grey = greyPicture(width, height);
        items->newYuvData(item, grey.data(), width, height);
        items->setHasVideo(item, true);
    }
    return item;
}

void CMyKorvan::placeholderSize(int h, int *width, int *height)
{
    *width = (((5 * h / 3) * 2 / 3) / 4) * 4;
    *height = ((2 * h / 3) / 2) * 2;
}

void CMyKorvan::enableEmptyVideos()
{
    if (moderator.load() < 0)
        return;
    if (frontsetting::useTarvel() == 0) {
        const QString camera = frontsetting::videoInDev();
        if (get_free_video() != 0 || !camera.contains(QLatin1String("Quadrel"))
            || camera.contains(QLatin1String("Veltrana")))
            return;
    }
    int width = 0, height = 0;
    placeholderSize(frontsetting::videoSize().height(), &width, &height);
    IVideoItems *items = videoItems();
    if (!items || !plausibleSize(width, height))
        return;
    const std::vector<unsigned char> grey = greyPicture(width, height);
    for (int i = 1; i <= (g_shell ? g_shell->getNumEmptyFrames() : 0) && i < IVideoItems::kItems; ++i) {
        if (!items->exists(i) || items->hasVideo(i))
            continue;
        items->setNum(i, -1);
        items->setName(i, QStringLiteral(" /"));
        if (items->exists(i)) {
            items->newYuvData(i, grey.data(), width, height);
            items->setHasVideo(i, true);
        }
    }
}

void CMyKorvan::disableEmptyVideos()
{
    IVideoItems *items = videoItems();
    if (!items || frontsetting::useTarvel() != 0 || get_free_video() != 0)
        return;
    for (int i = 1; i <= 5; ++i)
        if (items->exists(i))
            items->setHasVideo(i, false);
}

void CMyKorvan::resetMemberItem(int videoSlot)
{
    IVideoItems *items = videoItems();
    const int item = videoSlot + 1;
    if (videoSlot < 0 || !items || !items->exists(item))
        return;
    items->setHasVideo(item, false);
    items->setQuality(item, -1);
    items->setVoiceActivity(item, false);
}

// ---- own previews ------------------------------------------------------------

void CMyKorvan::start_preview_video(int width, int height, QString device_name, bool second)
{
    if (moderator.load() < 0)
        return;
    if (device_name.contains(QLatin1String("Veltrana"))) {
        width = 1280;
        height = 256;
    } else if (device_name == QLatin1String("Quadrel")) {
        width = 1920;
        height = 384;
    }
    if (Ckorvan::start_preview_video(width, height, device_name, second ? 1 : 0) != 0)
        return;
    IVideoItems *items = videoItems();
    const int item = second ? IVideoItems::kAppItem : 0;
    if (!items || !items->exists(item))
        return;
    items->setNum(item, second ? -1 : 0);
    items->setName(item, nameMail());
    if (width > 0 && height > 0 && width <= 8192 && height <= 8192) {
        const std::vector<unsigned char> grey = greyPicture(width, height);
        items->newYuvData(item, grey.data(), width, height);
    }
    items->setHasVideo(item, true);
}

void CMyKorvan::stop_preview_video(bool second)
{
    Ckorvan::stop_preview_video(second ? 1 : 0);
    IVideoItems *items = videoItems();
    if (!items)
        return;
    int item = -1;
    if (!second && items->exists(0))
        item = 0;
    else if (second && items->exists(IVideoItems::kOwnSecondStream) && items->exists(IVideoItems::kAppItem))
        item = IVideoItems::kAppItem;
    if (item < 0)
        return;
    items->setHasVideo(item, false);
    items->setName(item, QString());
    items->setNum(item, -1);
}

void CMyKorvan::korvanViewCreated()
{
    enableEmptyVideos();
    if (g_shell && g_shell->isViewVisible()) {
        const QSize size = frontsetting::videoSize();
        start_preview_video(size.width(), size.height(), frontsetting::videoInDev(), false);
    }
    if (g_shell)
        g_shell->connectedToServer();
}

// ---- forwarding of engine events ------------------------------------------
// Each event copies its arguments and queues its handler, also on the GUI
// thread, so no handler runs inside the engine operation that raised it.

#define FORWARD(method, ...) QMetaObject::invokeMethod(this, method, Qt::QueuedConnection, __VA_ARGS__)

void CMyKorvan::get_invitation_acception(const char *callerName)
{
    FORWARD("p_get_invitation_acception", Q_ARG(QString, text(callerName)));
}

void CMyKorvan::get_sip_invitation_acception(const char *sipAddress)
{
    FORWARD("p_get_sip_invitation_acception", Q_ARG(QString, text(sipAddress)));
}

void CMyKorvan::event_new_participant(const char *name, int kind, int slot, bool isNew)
{
    FORWARD("p_event_new_participant", Q_ARG(QString, text(name)), Q_ARG(int, kind), Q_ARG(int, slot),
            Q_ARG(bool, isNew));
}

void CMyKorvan::event_new_sip_participant(const char *sipAddress, int slot)
{
    FORWARD("p_event_new_sip_participant", Q_ARG(QString, text(sipAddress)), Q_ARG(int, slot));
}

void CMyKorvan::event_call_failed(const char *name, int reason, const char *message)
{
    FORWARD("p_event_call_failed", Q_ARG(QString, text(name)), Q_ARG(int, reason), Q_ARG(QString, text(message)));
}

void CMyKorvan::event_leave_conference(const char *name, int slot)
{
    FORWARD("p_event_leave_conference", Q_ARG(QString, text(name)), Q_ARG(int, slot));
}

void CMyKorvan::event_hangup()
{
    QMetaObject::invokeMethod(this, "p_event_hangup", Qt::QueuedConnection);
}

void CMyKorvan::event_close_video_window(const char *name, int stream)
{
    FORWARD("p_event_close_video_window", Q_ARG(QString, text(name)), Q_ARG(int, stream));
}

void CMyKorvan::event_file_start(int slot, const char *fileName, int size)
{
    FORWARD("p_event_file_start", Q_ARG(int, slot), Q_ARG(QString, text(fileName)), Q_ARG(int, size));
}

void CMyKorvan::event_file(int slot, const unsigned char *data, int length)
{
    const QByteArray bytes =
        data && length > 0 ? QByteArray(reinterpret_cast<const char *>(data), length) : QByteArray();
    FORWARD("p_event_file", Q_ARG(int, slot), Q_ARG(QByteArray, bytes), Q_ARG(int, bytes.size()));
}

void CMyKorvan::event_file_stop(int slot)
{
    FORWARD("p_event_file_stop", Q_ARG(int, slot));
}

void CMyKorvan::event_new_datagram(int slot, const unsigned char *data, int flag)
{
    // The third argument is a flag: the text ends at its first zero byte.
    const QByteArray bytes = data ? QByteArray(reinterpret_cast<const char *>(data)) : QByteArray();
    FORWARD("p_event_new_datagram", Q_ARG(int, slot), Q_ARG(QByteArray, bytes), Q_ARG(int, flag));
}

void CMyKorvan::event_new_chat_message(const char *from, const char *to, const char *message, bool isPrivate)
{
    FORWARD("p_event_new_chat_message", Q_ARG(QString, text(from)), Q_ARG(QString, text(to)),
            Q_ARG(QString, text(message)), Q_ARG(bool, isPrivate));
}

void CMyKorvan::event_server_connection(int id)
{
    FORWARD("p_event_server_connection", Q_ARG(int, id));
}

void CMyKorvan::event_refreshAppShare()
{
    QMetaObject::invokeMethod(this, "p_event_refreshAppShare", Qt::QueuedConnection);
}

void CMyKorvan::event_recvAppShare(bool receiving)
{
    FORWARD("p_event_recvAppShare", Q_ARG(bool, receiving));
}

void CMyKorvan::event_ctrlAppShare(bool granted)
{
    FORWARD("p_event_ctrlAppShare", Q_ARG(bool, granted));
}

void CMyKorvan::event_handraise(const char *name, int state)
{
    FORWARD("p_event_handraise", Q_ARG(QString, text(name)), Q_ARG(int, state));
}

void CMyKorvan::event_AV(int order)
{
    FORWARD("p_event_AV", Q_ARG(int, order));
}

void CMyKorvan::event_moderator(const char *name, int value)
{
    FORWARD("p_event_moderator", Q_ARG(QString, text(name)), Q_ARG(int, value));
}

void CMyKorvan::event_record(const char *name, int on)
{
    FORWARD("p_event_record", Q_ARG(QString, text(name)), Q_ARG(int, on));
}

void CMyKorvan::event_voice_activity(int slot, bool speaking)
{
    FORWARD("p_event_voice_activity", Q_ARG(int, slot), Q_ARG(bool, speaking));
}

void CMyKorvan::event_videofile_ended()
{
    QMetaObject::invokeMethod(this, "p_event_videofile_ended", Qt::QueuedConnection);
}

void CMyKorvan::event_conn_quality(int slot, int quality)
{
    FORWARD("p_event_conn_quality", Q_ARG(int, slot), Q_ARG(int, quality));
}

void CMyKorvan::event_notification(const char *message, const char *title)
{
    FORWARD("p_event_notification", Q_ARG(QString, text(message)), Q_ARG(QString, text(title)));
}

void CMyKorvan::event_pop_up(const char *message, const char *caption, const char *buttonText1,
                             const char *buttonText2, std::function<void()> onAccepted,
                             std::function<void()> onRejected, const char *name)
{
    PopUpCallback *callback = nullptr;
    if (onAccepted || onRejected) {
        // Parented to the front when raised on its thread; from another
        // thread the object moves to the front's thread and has no parent.
        const bool here = QThread::currentThread() == thread();
        callback = new PopUpCallback(here ? this : nullptr);
        if (!here)
            callback->moveToThread(thread());
        connect(callback, &PopUpCallback::popUpDestroyed, callback, &QObject::deleteLater);
        if (onAccepted)
            connect(callback, &PopUpCallback::popUpAccepted, callback, onAccepted, Qt::DirectConnection);
        if (onRejected)
            connect(callback, &PopUpCallback::popUpRejected, callback, onRejected, Qt::DirectConnection);
    }
    FORWARD("p_event_pop_up", Q_ARG(QString, text(message)), Q_ARG(QString, text(caption)),
            Q_ARG(QString, text(buttonText1)), Q_ARG(QString, text(buttonText2)),
            Q_ARG(QObject *, callback), Q_ARG(QString, text(name)));
}

void CMyKorvan::event_kill_pop_up(const char *name)
{
    FORWARD("p_event_kill_pop_up", Q_ARG(QString, text(name)));
}

void CMyKorvan::event_lock(bool locked)
{
    FORWARD("p_event_lock", Q_ARG(bool, locked));
}

void CMyKorvan::event_contact_list_update()
{
    QMetaObject::invokeMethod(this, "p_event_contact_list_update", Qt::QueuedConnection);
}

void CMyKorvan::event_contact_status_changed(const char *name, bool online, bool inConference, bool locked,
                                             bool idle)
{
    FORWARD("p_event_contact_status_changed", Q_ARG(QString, text(name)), Q_ARG(bool, online),
            Q_ARG(bool, inConference), Q_ARG(bool, locked), Q_ARG(bool, idle));
}

void CMyKorvan::event_database_update()
{
    QMetaObject::invokeMethod(this, "p_event_database_update", Qt::QueuedConnection);
}

void CMyKorvan::event_callto(const char *target)
{
    FORWARD("p_event_callto", Q_ARG(QString, text(target)));
}

void CMyKorvan::event_oldIntelCodec(int major, int minor)
{
    FORWARD("p_event_oldIntelCodec", Q_ARG(int, major), Q_ARG(int, minor));
}

void CMyKorvan::event_resize(int width, int height)
{
    FORWARD("p_event_resize", Q_ARG(int, width), Q_ARG(int, height));
}

#undef FORWARD
