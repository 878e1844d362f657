// The front class: construction, state, the forwarding of engine events to
// the GUI thread, the video windows of the decoder sessions and the quality
// text of the transport.

#include "CMyKorvan.h"

#include "FileReceiver.h"
#include "FrontSettings.h"
#include "FrontVideo.h"
#include "FrontViews.h"
#include "MySettings.h"
#include "ParticipantListModel.h"
#include "PopUpCallback.h"
#include "ShellValues.h"

#include "AppShare/AppSharing.h"
#include "Recording/mp4file.h"
#include "engine/CallTCP.h"
#include "engine/ChannelTable.h"

#include <QCoreApplication>
#include <QProgressDialog>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <tuple>
#include <type_traits>
#include <vector>

namespace {

// Assigns the video slots of get_video_window; used only there.
std::mutex g_videoSlotMutex;

// A null pointer from the engine becomes a null QString, so callers may pass optional texts
// unchecked.
QString text(const char *utf8)
{
    return utf8 ? QString::fromUtf8(utf8) : QString();
}

// An I420 picture of one grey, for tiles that wait for their first picture.
std::vector<unsigned char> greyPicture(int width, int height)
{
    // Widened to size_t before multiplying. For 1280 x 256, luma is 327680 bytes and each chroma
    // plane 640 x 128 = 81920, 491520 in all. The planes follow each other as Y, U, V, and the
    // near-equal chroma values give the grey.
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
    // The upper limit also bounds the allocation in greyPicture: 8192 x 8192 needs about 100
    // million bytes.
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
    // The listing's thread posts nothing: Qt's event queue is not seen by the
    // race checker, and the join after its end hands its work over.
    m_listingTimer = new QTimer(this);
    m_listingTimer->setInterval(20);
    // Polls m_listed on the front's own thread, so windowListingDone runs there and not on the
    // listing thread.
    connect(m_listingTimer, &QTimer::timeout, this, [this] {
        if (m_listed.load())
            windowListingDone();
    });

    m_allowAudio = moderator.load() > 3;
    m_allowVideo = moderator.load() > 3;

    // Published before the participant list and the audio and video slots below run; the
    // destructor takes it back.
    g_frontState = this;
    // The engine reaches application sharing through `win` (a test may have
    // installed its own).
    if (!win)
        win = appSharing();
    m_participants = new ParticipantListModel(this);
    // The own user is participant 0, the same number start_preview_video gives the own picture.
    m_participants->addParticipant(0, nameMail(), 0);

    slot_sendAudio(true);
    slot_sendVideo(true);

    // Without an application object there is no quit signal, and slot_cleanup is then not
    // connected here.
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &CMyKorvan::slot_cleanup);
    if (MySettings *s = mySettings())
        connect(s, &MySettings::bitRateChanged, this, &CMyKorvan::bitrateSettingsChanged);

    m_contactListTimer->setInterval(500);
    // Starting a running single-shot timer begins its 500 ms again, so starts that follow each
    // other faster than that end in one doContactListUpdate.
    m_contactListTimer->setSingleShot(true);
    connect(m_contactListTimer, &QTimer::timeout, this, &CMyKorvan::doContactListUpdate);
}

CMyKorvan::~CMyKorvan()
{
    // The listing thread has to end before members go away, and destroying a std::thread that is
    // still joinable would terminate the program.
    if (m_listing.joinable())
        m_listing.join();
    stopAudio();
    // Both globals are cleared only while they point to this object, so a front that has since
    // taken their place stays registered.
    if (m_korvan == this)
        m_korvan = nullptr;
    if (g_frontState == this)
        g_frontState = nullptr;
    delete m_participants;
    // Nulled because getNumParticipants tests this pointer and then answers 0 instead of reading a
    // deleted model.
    m_participants = nullptr;
    delete m_fileDialog.data();
    delete m_recvDialog.data();
    // The timers are children of this object, but deleting them here stops their callbacks before
    // the members those use are destroyed. A deleted child leaves its parent's list, so QObject
    // does not delete it twice.
    for (QTimer *t : {m_contactListTimer, m_qualityTimer, m_updateTimer, m_shareTimer, m_listingTimer}) {
        t->stop();
        delete t;
    }
    delete m_pendingCall;
    m_pendingCall = nullptr;
}

IServerSession *CMyKorvan::session() const
{
    // May be null; callers here test it before use.
    return m_pListenSession;
}

int CMyKorvan::sessionPort() const
{
    // Over the TCP fallback the session is on the server's port 443.
    if (BaseTCP::fallbackConnected())
        return 443;
    IServerSession *s = session();
    // 0 means that there is no session and so no port.
    return s ? s->localPort() : 0;
}

int CMyKorvan::getNumParticipants() const
{
    return m_participants ? m_participants->rowCount() : 0;
}

// ---- state --------------------------------------------------------------

template <typename T, typename S> bool CMyKorvan::change(T &field, T value, S signal)
{
    // An equal value ends here without a signal, which also stops two properties that set each
    // other from looping. The field is stored before the signal, so a slot that reads it back sees
    // the new value. No lock is taken; setIsClosing, setIsSip and setIsShare use an atomic
    // exchange instead, and storeText a mutex.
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
    // exchange stores and returns the old value in one step, so when two threads set the same new
    // state only one of them sees a difference and emits.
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
    // Null when no player is set or when it is not an mp4file. The returned reference keeps the
    // player alive but also makes releasePlayer wait, so hold it only briefly.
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
    // Nothing is stored: getVideoplayDuration asks the player itself, and this only tells the
    // receivers.
    emit videoplayDurationChanged(time);
}

void CMyKorvan::setVideoplayTime(double time)
{
    // Seeks only if a file player exists; the signal goes out either way.
    if (const std::shared_ptr<mp4file> p = filePlayer())
        p->setTime(time);
    emit videoplayTimeChanged(time);
}

void CMyKorvan::tickVideoplayTime()
{
    // Emitted on the playback thread; receivers on the GUI thread get it queued.
    emit videoplayTimeChanged(getVideoplayTime());
}

// Ends the player on the calling thread. take() empties m_avf first, so later calls of filePlayer
// get null and the count can only fall. The caller must not hold a reference of its own, or the
// wait below would never end.
void CMyKorvan::releasePlayer()
{
    std::shared_ptr<IVideoFilePlayer> p = m_avf.take();
    // Nobody can take a new reference now; the playback thread holds one
    // only for the block it is mixing.
    while (p && p.use_count() > 1)
        QThread::yieldCurrentThread();
    // The last reference goes here, so the player's destructor runs on this thread and not on the
    // playback thread.
    p.reset();
}

void CMyKorvan::storeText(QString CMyKorvan::*field, QString value, void (CMyKorvan::*signal)(QString),
                          void (CMyKorvan::*setter)(QString))
{
    // Set on the network, encoder or audio thread: the store and its signal
    // happen on the GUI thread, in the order of the calls.
    if (QThread::currentThread() != thread()) {
        // The setter is passed in so that it can be called again on the right thread, where it
        // comes back to storeText and takes the other path. Until then the getters return the old
        // text. The value is captured by copy, and the call is dropped if this object is destroyed
        // first.
        QMetaObject::invokeMethod(
            this, [this, setter, value] { (this->*setter)(value); }, Qt::QueuedConnection);
        return;
    }
    {
        // Only this thread writes the field, but the getters may read it from others. The lock
        // ends before the signal is emitted, since a slot that calls a getter would otherwise
        // block on the same non-recursive mutex.
        std::lock_guard<std::mutex> lock(m_textMutex);
        if (this->*field == value)
            return;
        this->*field = value;
    }
    emit(this->*signal)(value);
}

void CMyKorvan::setQualityInfo(QString info)
{
    storeText(&CMyKorvan::m_qualityInfo, info, &CMyKorvan::qualityInfoChanged, &CMyKorvan::setQualityInfo);
}

void CMyKorvan::setVideoInfo(QString info)
{
    storeText(&CMyKorvan::m_sendVideoInfo, info, &CMyKorvan::videoInfoChanged, &CMyKorvan::setVideoInfo);
}

void CMyKorvan::setAudioInfo(QString info)
{
    storeText(&CMyKorvan::m_sendAudioInfo, info, &CMyKorvan::audioInfoChanged, &CMyKorvan::setAudioInfo);
}

QString CMyKorvan::qualityInfo() const
{
    // The copy is made under the lock, so the caller gets a whole text even while storeText
    // replaces it.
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
    // The 0.49 makes nearly any loss visible once the text is rounded to whole percent. Loss 0
    // gives 99.51, shown as 100%; loss 0.001 gives x = 0.59 and 99.41, shown as 99%. With 35 ms
    // the latter reads "99% 35ms".
    float x = 100.0f * loss + 0.49f;
    // Written as a negated comparison because every comparison with NaN is false; NaN and total
    // loss both end as 0%.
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
    IServerSession *s = session();
    // From a thread other than the front's, setQualityInfo only queues the text, so no receiver
    // runs inside this call. Without a session the measured numbers are shown.
    if (s && s->fallbackOnly())
        setQualityInfo(tr("HTTPS connection to server only.\nQuality could suffer!"));
    else
        setQualityInfo(qualityText(rttMs, loss));
}

// ---- video windows ----------------------------------------------------------

int CMyKorvan::get_video_window(const char *name, int width, int height, int stream)
{
    // The name leads to a participant number, the number and stream to a video slot, and the slot
    // to an item one higher, since item 0 is the own preview. A result of 0 therefore means no
    // window.
    const int num = num_of_cname(name);
    int v = video_of_num(num, stream);
    if (v < 0) {
        // Comes before set_video, so its test of get_free_video sees the slots as they were before
        // this stream takes one.
        disableEmptyVideos();
        std::lock_guard<std::mutex> lock(g_videoSlotMutex);
        // Looked up again under the lock: another thread may have assigned this stream a slot
        // since the first lookup, and a second set_video would give it two.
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
        // The grey picture is delivered before the item is marked as having video, so there is
        // something to draw from the start.
        items->newYuvData(item, grey.data(), width, height);
        items->setHasVideo(item, true);
    }
    return item;
}

// Integer steps keep the width a multiple of 4 and the height even, which the halved chroma planes
// need. For h = 500 the width goes 833, 555, 552 and the height 333, 332; for h = 720 the result
// is 800 x 480.
void CMyKorvan::placeholderSize(int h, int *width, int *height)
{
    *width = (((5 * h / 3) * 2 / 3) / 4) * 4;
    *height = ((2 * h / 3) / 2) * 2;
}

void CMyKorvan::enableEmptyVideos()
{
    if (moderator.load() < 0)
        return;
    // With useTarvel at 0 the placeholders appear only while get_free_video returns 0 and the
    // camera name contains Quadrel but not Veltrana. Any other value skips the camera test.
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
    IFrontViews *views = frontViews();
    // Starts at 1 to leave the own preview alone. Without views the count is 0 and no tile is
    // touched.
    for (int i = 1; i <= (views ? views->getNumEmptyFrames() : 0) && i < IVideoItems::kItems; ++i) {
        // A tile that already has video is skipped, so a running picture is not replaced by grey.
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

// Takes the placeholders off tiles 1 to 5. It does nothing unless get_free_video returns 0,
// because those same items carry the participants' videos once slots are taken.
void CMyKorvan::disableEmptyVideos()
{
    IVideoItems *items = videoItems();
    if (!items || frontsetting::useTarvel() != 0 || get_free_video() != 0)
        return;
    for (int i = 1; i <= 5; ++i)
        if (items->exists(i))
            items->setHasVideo(i, false);
}

// Takes a slot, not an item: slot 0 is item 1. A negative slot, as a failed video_of_num returns,
// is ignored. Number and name of the item stay as they were.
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
    // These two devices override the requested size with a 5:1 picture. Veltrana may stand
    // anywhere in the name, while Quadrel must be the whole name.
    if (device_name.contains(QLatin1String("Veltrana"))) {
        width = 1280;
        height = 256;
    } else if (device_name == QLatin1String("Quadrel")) {
        width = 1920;
        height = 384;
    }
    // A nonzero result means that the preview did not start, and the item is left as it was.
    if (Ckorvan::start_preview_video(width, height, device_name, second ? 1 : 0) != 0)
        return;
    IVideoItems *items = videoItems();
    const int item = second ? IVideoItems::kAppItem : 0;
    if (!items || !items->exists(item))
        return;
    // Only the first preview carries the own participant number 0; the second is marked -1, as the
    // placeholder tiles are.
    items->setNum(item, second ? -1 : 0);
    items->setName(item, nameMail());
    if (width > 0 && height > 0 && width <= 8192 && height <= 8192) {
        const std::vector<unsigned char> grey = greyPicture(width, height);
        items->newYuvData(item, grey.data(), width, height);
    }
    // Set even when the size was refused above; the item then has no grey picture and waits for
    // the first real one.
    items->setHasVideo(item, true);
}

void CMyKorvan::stop_preview_video(bool second)
{
    // The engine's preview stops before its item is cleared, whether or not an item is found
    // below.
    Ckorvan::stop_preview_video(second ? 1 : 0);
    IVideoItems *items = videoItems();
    if (!items)
        return;
    // -1 stands for no item to clear. The second preview needs both kOwnSecondStream and kAppItem
    // to exist, though only kAppItem is reset.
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
    IFrontViews *views = frontViews();
    // The preview starts only for a visible view, but connectedToServer is called for a hidden one
    // too.
    if (views && views->isViewVisible()) {
        const QSize size = frontsetting::videoSize();
        start_preview_video(size.width(), size.height(), frontsetting::videoInDev(), false);
    }
    if (views)
        views->connectedToServer();
}

// ---- forwarding of engine events ------------------------------------------
// Each event copies its arguments and queues its handler, also on the GUI
// thread, so no handler runs inside the engine operation that raised it.

namespace {
// What a relayed argument becomes before it is queued: texts are decoded
// here, while the engine's buffer is still valid.
QString relayValue(const char *utf8)
{
    return text(utf8);
}
// Everything that is not a C string passes unchanged; for const char * the compiler prefers the
// plain overload above.
template <typename T> T relayValue(T value)
{
    return value;
}
// Only implicit conversions reach a handler.
template <typename T> T as(T value)
{
    return value;
}
} // namespace

// Returns a callable that takes the engine's arguments, builds the handler's own types from them
// at once, and queues the call. Because the types are decayed, a handler parameter such as const
// QString & is backed by a copy in the tuple and not by a reference into the engine.
template <typename... H> auto CMyKorvan::relay(void (CMyKorvan::*handler)(H...))
{
    return [this, handler](auto... args) {
        static_assert(sizeof...(args) == sizeof...(H), "an event relays every argument to its handler");
        std::tuple<std::decay_t<H>...> values(as<std::decay_t<H>>(relayValue(args))...);
        // With this object as context, the handler runs on its thread, and events still queued
        // when it is destroyed are dropped.
        QMetaObject::invokeMethod(
            this,
            [this, handler, values]() {
                std::apply([this, handler](const auto &...v) { (this->*handler)(v...); }, values);
            },
            Qt::QueuedConnection);
    };
}

// The events that carry nothing but texts, numbers and flags relay them to
// the handler of the same name.
#define RELAY_Event(name, params, args)   \
    void CMyKorvan::name params           \
    {                                     \
        relay(&CMyKorvan::p_##name) args; \
    }
#define RELAY_Default RELAY_Event
// Events of the kinds Bytes, PopUp and Query generate nothing here. Raw buffers need their length
// or end handled and pop-ups need a callback object, so those are written out below.
#define RELAY_Bytes(name, params, args)
#define RELAY_PopUp(name, params, args)
#define RELAY_Query(name, params, args)
#define RELAY(kind, name, params, args) RELAY_##kind(name, params, args)
// Each Event or Default entry of the list becomes a method that relays to p_ plus its name, so a
// new entry of these kinds needs such a handler. The args of an entry include their parentheses
// and form the call.
BREVONIX_ENGINE_EVENTS(RELAY)
#undef RELAY
#undef RELAY_Query
#undef RELAY_PopUp
#undef RELAY_Bytes
#undef RELAY_Default
#undef RELAY_Event

void CMyKorvan::event_file(int slot, const unsigned char *data, int length)
{
    // Copies by length, so zero bytes inside a file block survive. Null data or a length of 0 or
    // less gives an empty array, and the handler receives that array's size instead of the raw
    // length.
    const QByteArray bytes =
        data && length > 0 ? QByteArray(reinterpret_cast<const char *>(data), length) : QByteArray();
    relay(&CMyKorvan::p_event_file)(slot, bytes, bytes.size());
}

void CMyKorvan::event_new_datagram(int slot, const unsigned char *data, int flag)
{
    // The third argument is a flag: the text ends at its first zero byte.
    const QByteArray bytes = data ? QByteArray(reinterpret_cast<const char *>(data)) : QByteArray();
    relay(&CMyKorvan::p_event_new_datagram)(slot, bytes, flag);
}

void CMyKorvan::event_pop_up(const char *message, const char *caption, const char *buttonText1,
                             const char *buttonText2, std::function<void()> onAccepted,
                             std::function<void()> onRejected, const char *name)
{
    // Stays null when neither function is given, and the handler then receives a null object.
    PopUpCallback *callback = nullptr;
    if (onAccepted || onRejected) {
        // Parented to the front when raised on its thread; from another
        // thread the object moves to the front's thread and has no parent.
        const bool here = QThread::currentThread() == thread();
        // Qt allows no parent from another thread and cannot move an object that has one, hence
        // the two cases.
        callback = new PopUpCallback(here ? this : nullptr);
        if (!here)
            callback->moveToThread(thread());
        // Frees the object in both cases; without a parent nothing else here would. deleteLater
        // waits for the event loop, so a function running from one of the signals below can finish
        // first.
        connect(callback, &PopUpCallback::popUpDestroyed, callback, &QObject::deleteLater);
        // Direct connection: the function runs inside the emission, on the thread that emits
        // popUpAccepted.
        if (onAccepted)
            connect(callback, &PopUpCallback::popUpAccepted, callback, onAccepted, Qt::DirectConnection);
        if (onRejected)
            connect(callback, &PopUpCallback::popUpRejected, callback, onRejected, Qt::DirectConnection);
    }
    relay(&CMyKorvan::p_event_pop_up)(message, caption, buttonText1, buttonText2, static_cast<QObject *>(callback),
                                      name);
}

void CMyKorvan::event_resize(int width, int height)
{
    relay(&CMyKorvan::p_event_resize)(width, height);
}
