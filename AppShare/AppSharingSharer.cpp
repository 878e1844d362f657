// The sharer: the sharing thread's picture cycle and pointer reports, the
// coding of the shared picture and its paced packets.

#include "AppSharing.h"

#include "AppItem.h"
#include "RemoteControl.h"
#include "ShareReceiver.h"
#include "SharingPackets.h"
#include "WindowServer.h"

#include "engine/Ckorvan.h"
#include "engine/ChannelTable.h"
#include "src/VEXALibStatic/comp_lib/encoder.h"
#include "video/ColorConv.h"
#include "video/VideoMessages.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>
#include <cstring>

namespace {

constexpr int kMinSide = 32;         // a side of this many pixels or fewer is refused
// A higher quantiser codes coarser, which holds down the size of key pictures, as these cannot
// build on an earlier picture.
constexpr int kKeyQp = 45;
constexpr int kQp = 34;
constexpr unsigned kStopWaitMs = 500; // for the thread's end at a stop
constexpr int kPacingPauseMs = 40;
constexpr uint8_t kOwnWindowLuma = 90; // the program's own windows in the own view of a desktop

bool isShareOn()
{
    IFront *front = m_korvan;
    return front && front->isShare();
}

} // namespace

AppSharing *appSharing()
{
    // Never destroyed: the thread is stopped by the front's clean-up, and a
    // sharing object destroyed after the toolkit would outlive its thread.
    static AppSharing *sharing = new AppSharing;
    return sharing;
}

// Without an encoder this only resets the fields, so it may be called again. It takes encoderMutex
// itself and a std::mutex is not recursive, so the caller must not hold it, and nothing may be
// coding with this state meanwhile.
void AppSharing::dropEncoder(SharerState &state)
{
    std::lock_guard<std::mutex> lock(state.encoderMutex);
    if (state.encoder)
        ExitEncoder(state.encoder);
    state.encoder = nullptr;
    state.encWidth = state.encHeight = 0;
}

void AppSharing::Start()
{
    std::lock_guard<std::mutex> lock(m_threadMutex);
    // Erasing a thread runs its destructor, whose wait returns at once because the thread has
    // finished. Those still running stay in the list.
    for (auto it = m_leftBehind.begin(); it != m_leftBehind.end();)
        it = (*it)->isFinished() ? m_leftBehind.erase(it) : it + 1;
    if (m_thread && m_thread->isRunning())
        throw KorvanException("AppSharing Thread still running");
    // The old thread object goes first: its destructor waits for the thread and takes
    // encoderMutex, so the state is free for reuse afterwards.
    m_thread.reset();
    dropEncoder(*m_state);
    m_state->stopping = false;
    m_thread = std::make_unique<AppSharingThread>(this, m_state);
    m_thread->m_run = true;
    m_thread->start(QThread::InheritPriority);
}

void AppSharing::Stop()
{
    AppSharingThread *thread = nullptr;
    std::shared_ptr<SharerState> state;
    {
        // Held only to copy the pointers; keeping it through the wait below would block
        // isRunning() and SendIntra() for up to half a second.
        std::lock_guard<std::mutex> lock(m_threadMutex);
        thread = m_thread.get();
        state = m_state;
    }
    {
        std::lock_guard<std::mutex> lock(m_rectMutex);
        // This flag ends a picture cycle between windows or coded units, while m_run ends only the
        // loop around it; the thread needs both to stop soon.
        state->stopping = true;
    }
    if (thread) {
        thread->m_run = false;
        thread->wait(kStopWaitMs); // a deadline, not a count of sleeps a loaded machine stretches
    }
    if (thread && thread->isRunning()) {
        // Left behind with its state; the next share gets a state of its own.
        std::printf("WARNING: the sharing thread did not end within %d ms; left to end on its own\n",
                    int(kStopWaitMs));
        std::fflush(stdout);
        std::lock_guard<std::mutex> lock(m_threadMutex);
        // The thread holds its own reference to the old state, whose stopping flag stays true, so
        // replacing m_state takes nothing from under it. The move empties m_thread, which lets the
        // next Start() go ahead.
        m_leftBehind.push_back(std::move(m_thread));
        m_state = std::make_shared<SharerState>();
    } else {
        dropEncoder(*state);
        state->stopping = false; // idle again, for the next share
    }
    // Nothing of the share stays behind on the display.
    restoreKeyboardMapping(true);
    releaseWindowCaptures();
}

bool AppSharing::isRunning() const
{
    std::lock_guard<std::mutex> lock(m_threadMutex);
    return m_thread && m_thread->isRunning();
}

int AppSharing::leftBehind()
{
    std::lock_guard<std::mutex> lock(m_threadMutex);
    int running = 0;
    // Only counts; ended threads stay in the list until the next Start() erases them.
    for (const auto &t : m_leftBehind)
        running += t->isFinished() ? 0 : 1;
    return running;
}

void AppSharing::SendIntra()
{
    // The lock keeps the thread object alive while the command is posted. The thread takes one
    // command per cycle, after its pointer steps, so the key picture does not come at once.
    std::lock_guard<std::mutex> lock(m_threadMutex);
    if (m_thread)
        m_thread->sendMessage(ThreadMessage::make(TM_SEND_KEYFRAME));
}

void AppSharing::Refresh(int intra)
{
    refresh(*currentState(), intra);
}

void AppSharing::refresh(SharerState &state, int intra)
{
    if (!isShareOn())
        return;
    // The windows share state.picture and state.i420, so each must be grabbed, converted and coded
    // before the next is grabbed.
    for (uint64_t id : GetSharedWindows()) {
        if (state.stopping)
            return;
        // The try sits inside the loop so that a window that fails costs only its own picture and
        // the others are still sent.
        try {
            grab(state, id);
            // A grab can outlast Stop(); testing again keeps a late picture from the preview and
            // the viewers.
            if (state.stopping)
                return;
            convertPicture(state);
            encodeAndSend(state, id, intra);
        } catch (const KorvanException &) {
            // "unshare": the application has no capturable window left; it
            // stays shared until the front's periodic check finds it gone.
        }
    }
}

void AppSharing::convertPicture(SharerState &state)
{
    const QImage &picture = state.picture;
    if (picture.width() == 0 || picture.height() == 0)
        throw KorvanException("Something is wrong with the image! w or h == 0");
    // The I420 buffer is allocated once and not resized here, so the grab must not deliver more
    // than kMaxPixels.
    colorConvBGR32toYUV420(state.i420.get(), picture.width(), picture.height(), 0, 0, picture.constBits(),
                           picture.width(), picture.height());
    // copy() gives the receiver pixels of its own, since the next grab replaces state.picture.
    emit signal_RefreshGui(picture.copy());
}

void AppSharing::EncodeAndSend(uint64_t id, int intra)
{
    encodeAndSend(*currentState(), id, intra);
}

void AppSharing::encodeAndSend(SharerState &state, uint64_t id, int intra)
{
    const int width = state.picture.width();
    const int height = state.picture.height();
    // An encoder is tied to the size it was created with. When a window goes from 800 x 600 to 900
    // x 600, the old one is dropped, a new one is made below, and intra 2 asks for a key picture,
    // as the new encoder has no earlier picture to refer to.
    if (state.encoder && (width != state.encWidth || height != state.encHeight)) {
        dropEncoder(state);
        intra = 2;
    }
    if (width <= kMinSide || height <= kMinSide)
        throw KorvanException("The window is too small: " + std::to_string(width) + "," + std::to_string(height));
    if (!state.encoder) {
        enc_config_t config;
        std::memset(&config, 0, sizeof config);
        config.cabac = 1;
        void *encoder = InitEncode(width, height, /*IdrMode*/ 1, /*NumRefFrames*/ 1, /*AnalysisLevel*/ 1,
                                   /*SearchRange*/ 64, /*SubpelMode*/ 0, /*SkipRefreshThreshold*/ 0,
                                   /*ChromaFormat*/ 0, &config, /*IntraRefreshRate*/ 0, /*ConstrainedIntraPred*/ 1,
                                   /*Intra16x16InP*/ 1, /*IntraPeriod*/ 0, /*TemporalLevels*/ 1, nullptr,
                                   /*MaxRefTemporalLevel*/ -1, /*SkipRefreshMaxQpDrop*/ 20, /*SkipRefreshRate*/ 1);
        if (!encoder)
            throw KorvanException("Could not create the encoder");
        std::lock_guard<std::mutex> lock(state.encoderMutex);
        state.encoder = encoder;
        state.encWidth = width;
        state.encHeight = height;
    }
    writePicture(state, state.encoder, width, height, state.i420.get(), intra,
                 sharing::flagsWord(0, 0, GetIndex(id)));
}

void AppSharing::write_png(void *codec, int width, int height, const unsigned char *data, int intra, int x, int y,
                           int window)
{
    if (!data)
        return;
    const uint32_t flags = sharing::flagsWord(x, y, window);
    if (x == sharing::kRawX) {
        // The product is taken in 64 bits: 65536 x 65536 cut to 32 bits would be 0 and pass the
        // limit.
        if (width < 0 || height < 0 || int64_t(width) * height > sharing::kMaxFragment)
            return;
        // Its own buffer: raw records come from the GUI and network threads.
        const int n = width * height;
        std::vector<uint8_t> packet(size_t(sharing::kHeaderSize + n));
        sharing::writeDataHeader(packet.data(), flags, uint32_t(n));
        std::memcpy(packet.data() + sharing::kHeaderSize, data, size_t(n));
        video::sendToAll(packet.data(), int(packet.size()), false);
        return;
    }
    // Unlike a raw record, a picture uses the current share's coding buffer and may sleep for
    // pacing in the caller's thread.
    writePicture(*currentState(), codec, width, height, data, intra, flags);
}

void AppSharing::writePicture(SharerState &state, void *codec, int width, int height, const unsigned char *data,
                              int intra, uint32_t flags)
{
    if (!codec || !data || width <= 0 || height <= 0)
        return;
    const bool key = intra == 1 || intra == 2;
    // The encoder's contracted output size: padded width x padded height x 3.
    const size_t capacity = size_t((width + 15) & ~15) * size_t((height + 15) & ~15) * 3;
    // The buffer only grows and is reused from picture to picture. For 1000 x 700 the sides are
    // padded to 1008 x 704, which gives 2128896 bytes.
    if (state.coded.size() < capacity)
        state.coded.resize(capacity);
    int32_t isIntra = 0;
    int32_t *nalSizes = nullptr;
    int32_t length = 0;
    uint8_t *recon = nullptr;
    // A failure or an empty result skips this picture without a report; the sharing thread simply
    // tries again with its next cycle.
    if (Encode(codec, data, key ? kKeyQp : kQp, key ? 1 : 0, &isIntra, /*SliceMode*/ 2,
               /*SliceBytes*/ sharing::kMaxFragment, /*DisableDeblocking*/ 0, /*IntraCheckThreshold*/ 0,
               state.coded.data(), &nalSizes, &length, &recon) < 0 ||
        length <= 0 || !nalSizes)
        return;
    send_code(state, state.coded.data(), nalSizes, flags);
    if (state.stopping)
        return;

    // The own view of the share.
    AppItem *item = appItem();
    if (!recon || !item->exists())
        return;
    // Only the own view changes: the coded picture has already gone out.
    if (!state.ownWindows.empty())
        recon = withoutOwnWindows(state, recon, width, height);
    // The own view opens only on an intra picture, which is complete in itself; pictures before it
    // are not shown. The data goes in before setHasVideo(true), so the item has a picture by the
    // time it says so.
    if (isIntra && !item->hasVideo()) {
        item->newYuvData(recon, width, height);
        item->setHasVideo(true);
        item->setName(QCoreApplication::translate("AppSharing", "Application Sharing Data from ") +
                      QString::fromStdString(cname_copy_of_num(0)));
    } else if (item->hasVideo()) {
        item->newYuvData(recon, width, height);
    }
}

uint8_t *AppSharing::withoutOwnWindows(SharerState &state, const uint8_t *recon, int width, int height)
{
    // I420 is the luma plane followed by two chroma planes of a quarter of its size. At 640 x 480
    // the luma takes 307200 bytes, the chroma planes start at 307200 and 384000, and the whole is
    // 460800.
    const size_t luma = size_t(width) * size_t(height);
    state.ownView.assign(recon, recon + luma * 3 / 2);
    const QRect picture(0, 0, width, height);
    // Columns 101 to 200 become 100 to 201, which are chroma samples 50 to 100. Clipping to the
    // picture keeps the writes inside the buffer for a window partly off it.
    for (const QRect &window : state.ownWindows) {
        // On whole chroma samples, so the grey covers the window's edge.
        const QRect r = QRect(QPoint(window.left() & ~1, window.top() & ~1),
                              QPoint(window.right() | 1, window.bottom() | 1))
                            .intersected(picture);
        if (r.isEmpty())
            continue;
        for (int y = r.top(); y <= r.bottom(); ++y)
            std::memset(&state.ownView[size_t(y) * size_t(width) + size_t(r.left())], kOwnWindowLuma, size_t(r.width()));
        // 128 is the neutral chroma value, so the area turns grey instead of keeping its tint.
        for (int plane = 0; plane < 2; ++plane) {
            uint8_t *chroma = &state.ownView[luma + size_t(plane) * (luma / 4)];
            for (int y = r.top() / 2; y <= r.bottom() / 2; ++y)
                std::memset(chroma + size_t(y) * size_t(width / 2) + size_t(r.left() / 2), 128, size_t(r.width() / 2));
        }
    }
    return state.ownView.data();
}

void AppSharing::send_code(SharerState &state, const uint8_t *coded, const int32_t *nalSizes, uint32_t flags)
{
    // Read once, so that a change of rate midway cannot give one picture two pacings.
    const float kbps = AS_kbps.load();
    const int step = sharing::pacingStep(kbps);
    std::vector<uint8_t> packet(size_t(sharing::kHeaderSize + sharing::kMaxFragment));
    const uint8_t *p = coded;
    // A size of 0 ends the list. The units lie one after another in coded, so p has to advance by
    // each fragment sent.
    for (int i = 0; nalSizes[i] > 0; ++i) {
        // A stop ends the picture between units, so no viewer keeps half a unit.
        if (state.stopping)
            return;
        const int size = nalSizes[i];
        const bool last = nalSizes[i + 1] == 0;
        for (const sharing::Fragment &fragment : sharing::splitUnit(size, step, last, kbps > 0.0f)) {
            // Bit 0 carries lastNal and bit 1 unitEnd; a fragment with both sets the value 3.
            sharing::writeDataHeader(packet.data(), flags | (fragment.lastNal ? 1u : 0u) | (fragment.unitEnd ? 2u : 0u),
                                     uint32_t(fragment.length));
            std::memcpy(packet.data() + sharing::kHeaderSize, p, size_t(fragment.length));
            video::sendToAll(packet.data(), sharing::kHeaderSize + fragment.length, true);
            p += fragment.length;
            if (fragment.pauseAfter)
                QThread::msleep(kPacingPauseMs);
        }
    }
}

void AppSharing::SendCursor()
{
    sendCursor(*currentState());
}

void AppSharing::sendCursor(SharerState &state)
{
    if (!isShareOn())
        return;
    for (uint64_t id : GetSharedWindows()) {
        if (state.stopping)
            return;
        const QPoint pos = globalPointerPosition();
        if (pos == state.lastPointer)
            continue;
        // Remembered before the tests below, so a position they reject is not tried again until
        // the pointer moves.
        state.lastPointer = pos;
        const GrabRect r = grabRect();
        const int dx = pos.x() - r.left;
        const int dy = pos.y() - r.top;
        // Offsets count from the corner of the grabbed picture. With left 100 and right 899, dx
        // from 0 to 800 passes.
        if (dx < 0 || dy < 0 || dx > r.right - r.left + 1 || dy > r.bottom - r.top + 1)
            continue;
        if (WindowHasFocus(id))
            sendMessage(sharing::kSharerPointer, 0, dx, dy);
    }
}

void AppSharing::UnshareWindow(uint64_t, bool)
{
    UnshareAll();
}

void AppSharing::UnshareAll()
{
    static const unsigned char blank[16] = {};
    // The list is a copy, so clearing flags inside the loop does not disturb it. kRawX selects the
    // raw path of write_png(), which needs no codec, and 4 x 4 matches the 16 blank bytes.
    for (uint64_t window : GetSharedWindows()) {
        write_png(nullptr, 4, 4, blank, 0, sharing::kRawX, sharing::kRawHide, GetIndex(window));
        SetShared(window, false, true);
    }
}

// The leading :: reaches the free function of the same name; without it the method would call
// itself without end. The same holds for read_png() and setMessage() below.
void AppSharing::InitRecvPng()
{
    ::InitRecvPng();
}

int AppSharing::read_png(const unsigned char *message, int length)
{
    return ::read_png(message, length);
}

void AppSharing::setMessage(const unsigned char *message, int length)
{
    ::setMessage(message, length);
}

bool AppSharing::hasAppItem() const
{
    return appItem()->exists();
}

void AppSharing::setAppItemName(const QString &name)
{
    appItem()->setName(name);
}

void AppSharing::setAppItemHasVideo(bool hasVideo)
{
    appItem()->setHasVideo(hasVideo);
}
