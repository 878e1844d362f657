/*
 * Runs the sending side of one video stream on a thread of its own. do_codec empties the message
 * queue, takes a picture, burns in the name band where it is wanted, codes the picture and passes
 * the bitstream to one of two senders: camera pictures go through the RTP packetizer and are
 * paced, file pictures go out unit by unit. Start, stop, bit rate and key picture requests arrive
 * as messages and take effect between pictures. The overlay fields are shared with setOverlayText
 * under m_overlayMutex.
 */
#include "EncoderSession.h"

#include "CVideoIn.h"
#include "MyVideoItem.h"
#include "VideoMessages.h"

#include "Helper.h"
#include "engine/ChannelTable.h"
#include "engine/Ckorvan.h"
#include "src/VEXALibStatic/comp_lib/encoder.h"
#include "src/VEXALibStatic/comp_lib/h264rtp.h"

#include <QDebug>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kNoPictureSleepMs = 4;

int nalType(const uint8_t *nal) { return nal[0] & 0x1F; }

// A null device counts as an empty name, and the comparison is case-sensitive: "a.mp4" matches,
// "a.MP4" does not.
bool endsWithMp4(const char *device)
{
    const size_t n = device ? std::strlen(device) : 0;
    return n >= 4 && std::strcmp(device + n - 4, ".mp4") == 0;
}

} // namespace

EncoderSession::EncoderSession(int stream, int width, int height, float kbps, float, const char *device, int &err)
    : CodecSession<EncoderSession>(width, height),
      m_previewIndex(stream == 1 ? kOwnSecondStreamVidId : kOwnPreviewVidId),
      m_keyInterval(int(kCameraFps * 15)),
      m_requestedKbps(kbps),
      m_kbps(kbps > 0 ? kbps : kUnlimitedKbps)
{
    err = 0;
    // Corners are inclusive, so this rectangle is 0 wide and 0 high: isEmpty() holds and
    // embedOverlay does nothing.
    m_overlayRect = QRect(QPoint(0, 0), QPoint(-1, -1));
    // The encoder writes at most padded width x padded height x 3 bytes.
    const long padded = long((width + 15) / 16 * 16) * ((height + 15) / 16 * 16) * 3;
    if (padded > long(m_bitstream.size()))
        m_bitstream.resize(size_t(padded));
    if (stream == 1 && endsWithMp4(device)) {
        m_isCamera = false;
        m_filePicture.assign(size_t(width) * height * 3 / 2, 0);
        return;
    }
    m_camera = dynamic_cast<CVideoIn *>(g_videoIn);
    // Stays false when g_videoIn is no CVideoIn or Init fails, so the destructor calls Exit only
    // after a successful Init.
    m_isCamera = m_camera && m_camera->Init(width, height, kCameraFps, QString::fromUtf8(device ? device : ""));
    if (!m_isCamera)
        err = 1;
}

EncoderSession::~EncoderSession()
{
    // Comes first because do_codec uses the camera, the encoder and the packetizer released below.
    stopThread(kStopWaitMs);
    if (m_isCamera && m_camera)
        m_camera->Exit();
    ExitCodec();
    if (m_rtp) {
        H264RTP_Close(m_rtp);
        m_rtp = nullptr;
    }
}

// The level count comes back even if InitEncode fails; codec is then null and do_codec codes
// nothing. The caller has to restart the quantiser and the key counter, as a new encoder has no
// earlier picture to predict from.
int EncoderSession::InitCodec(int *qp)
{
    ExitCodec();
    *qp = kStartQp;
    // SIP applies to stream 0 only: one temporal level without CABAC. Otherwise there are three
    // levels, and SkipRefreshRate falls from 60 to 20.
    const bool sip = stream() == 0 && m_korvan && m_korvan->isSip();
    const int levels = sip ? 1 : 3;
    m_keyInterval = int(kCameraFps * 15);
    enc_config_t config;
    std::memset(&config, 0, sizeof config);
    config.cabac = sip ? 0 : 1;
    const int32_t framesPerLevel[2] = {1, 2};
    codec = InitEncode(m_width, m_height, /*IdrMode*/ 1, /*NumRefFrames*/ 1, /*AnalysisLevel*/ 4,
                       /*SearchRange*/ 16, /*SubpelMode*/ cameraSubpelMode(m_width), /*SkipRefreshThreshold*/ 9,
                       /*ChromaFormat*/ 0, &config, /*IntraRefreshRate*/ 0, /*ConstrainedIntraPred*/ 1,
                       /*Intra16x16InP*/ 1, /*IntraPeriod*/ 0, levels, framesPerLevel,
                       /*MaxRefTemporalLevel*/ -1, /*SkipRefreshMaxQpDrop*/ 12, /*SkipRefreshRate*/ 60 / levels);
    if (codec) {
        emit numVexaInstancesChanged(countInstance(+1));
        const int32_t offsets[3] = {0, 0, 0};
        SetTemporalLevelQpOffsets(codec, offsets);
    }
    return levels;
}

void EncoderSession::ExitCodec()
{
    if (!codec)
        return;
    ExitEncoder(codec);
    codec = nullptr;
    emit numVexaInstancesChanged(countInstance(-1));
}

// A camera picture is used where it lies, while a file picture is copied into m_filePicture so
// that it can be coded again after the file ends.
int EncoderSession::takePicture()
{
    if (m_isCamera) {
        unsigned char *picture = nullptr;
        if (!m_camera || m_camera->Get(&picture) != 0)
            return 0;
        m_picture = picture;
        return 1;
    }
    // The local shared_ptr keeps the player alive until its picture has been copied.
    std::shared_ptr<IVideoFilePlayer> player = m_avf.get();
    unsigned char *picture = nullptr;
    const int r = player ? player->getVideoFrame(&picture) : -1;
    if (r <= 0)
        return r == 0 ? 0 : -1;
    int w = 0, h = 0;
    if (!picture || !player->getVideoSize(&w, &h))
        return 0;
    if (w == m_width && h == m_height) {
        std::memcpy(m_filePicture.data(), picture, m_filePicture.size());
    } else {
        // A file of another size is fitted as a camera picture would be.
        if (!m_fileFit)
            m_fileFit = std::make_unique<frame_converter>(m_width, m_height);
        m_fileFit->convertFrame(w, h, picture, m_filePicture.data());
    }
    m_picture = m_filePicture.data();
    m_fileHasPicture = true;
    return 1;
}

bool EncoderSession::previewExists() const
{
    if (!m_isCamera)
        return withAppItem([](MyVideoItem *item) { return item != nullptr; });
    return withVideoItem(m_previewIndex, [](MyVideoItem *item) { return item != nullptr; });
}

void EncoderSession::showPreview(const uint8_t *picture)
{
    auto show = [&](MyVideoItem *item) {
        if (item)
            item->newYuvData(reinterpret_cast<const char *>(picture), m_width, m_height);
        return 0;
    };
    if (m_isCamera)
        withVideoItem(m_previewIndex, show);
    else
        withAppItem(show);
}

void EncoderSession::sendStreamClosed()
{
    uint8_t record[kExtraDataSize];
    video::buildStreamClosed(record, crc_of_num(0), stream());
    video::sendToAll(record, kExtraDataSize, false);
}

void EncoderSession::do_codec()
{
    setPriority(QThread::LowPriority);
    QuantiserControl quant(m_kbps.load());
    int qp = kStartQp;
    // Incremented before use: after -2 the next two pictures to be coded have k = -1 and 0 and are
    // requested as key pictures, then 1, 2 and so on are not, until k reaches m_keyInterval and
    // wraps to 0.
    int k = -2;
    bool sending = false;
    bool fileEnded = false;
    int baseCounter = 0;
    int levels = 1;

    for (;;) {
        ThreadMessage m;
        bool end = false;
        // All waiting messages are handled before the next picture; an end message leaves the rest
        // unread.
        while (!end && receiveMessage(&m)) {
            switch (m.code()) {
            case TM_END_THREAD:
                end = true;
                break;
            case TM_START_SENDING:
                levels = InitCodec(&qp);
                quant.restartAt(qp);
                k = -2;
                sending = true;
                break;
            case TM_STOP_SENDING:
                sendStreamClosed();
                sending = false;
                break;
            case TM_NEW_BITRATE: {
                // Zero or less means no limit: m_kbps takes kUnlimitedKbps, while m_requestedKbps
                // stays 0 and so switches off the pacing in sendCameraAccessUnit.
                const int p = std::max(0, m.param());
                m_requestedKbps = float(p);
                m_kbps = p > 0 ? float(p) : kUnlimitedKbps;
                quant.setRate(float(p));
                break;
            }
            case TM_REINIT:
                levels = InitCodec(&qp);
                quant.restartAt(qp);
                k = -2;
                break;
            case TM_SEND_KEYFRAME:
                k = -2;
                break;
            default:
                break;
            }
        }
        if (end)
            break;

        const int got = takePicture();
        if (got < 0 && !fileEnded) {
            // Once per end: the front stops the player.
            fileEnded = true;
            if (auto *engine = dynamic_cast<Ckorvan *>(m_korvan))
                engine->event_videofile_ended();
        }
        // After the end of a played file the picture it delivered last is
        // coded again on every pass (until the front ends the session); a
        // file that never delivered one gives nothing to code.
        if (got == 0 || (got < 0 && !m_fileHasPicture)) {
            msleep(kNoPictureSleepMs);
            continue;
        }
        if (got > 0)
            fileEnded = false;
        else
            m_picture = m_filePicture.data();

        // Done before the preview and the encoder see the picture, so the band appears in both.
        if (m_overlayEnabled && m_korvan && m_korvan->isSip() && m_korvan->getNumParticipants() > 2)
            embedOverlay(reinterpret_cast<char *>(m_picture), m_width, m_height);

        if (!sending) {
            showPreview(m_picture);
            continue;
        }
        if (++k == m_keyInterval)
            k = 0;
        if (!codec)
            continue;
        int32_t isIntra = 0;
        int32_t *nalSizes = nullptr;
        int32_t o = 0;
        uint8_t *recon = nullptr;
        // A picture counts only when Encode succeeds and o, its length in bytes, is positive;
        // recon is checked for null before use.
        if (Encode(codec, m_picture, quant.qp(), k <= 0, &isIntra, /*SliceMode*/ 2,
                   /*SliceBytes*/ quant.sliceBudget(), /*DisableDeblocking*/ 0, /*IntraCheckThreshold*/ 0,
                   m_bitstream.data(), &nalSizes, &o, &recon) < 0 ||
            o <= 0)
            continue;

        quant.afterPicture(o, isIntra != 0, setting::quality());

        if (!m_isCamera) {
            if (recon)
                showPreview(recon);
            sendFileAccessUnit(nalSizes);
            continue;
        }
        if (!previewExists())
            continue;
        if (recon)
            showPreview(recon);
        const uint32_t t0 = timeGetTime();
        sendCameraAccessUnit(o, levels, t0, baseCounter, quant.bytesPerPicture(), quant.sliceBudget());
    }

    if (sending)
        sendStreamClosed();
    if (m_rtp) {
        H264RTP_Close(m_rtp);
        m_rtp = nullptr;
    }
}

// The packetizer returns units lying back to back in payloads, with their lengths in sizes up to a
// zero. baseCounter belongs to do_codec and runs on from picture to picture.
bool EncoderSession::sendCameraAccessUnit(int length, int levels, uint32_t t0, int &baseCounter,
                                          int bytesPerPicture, int sliceBudget)
{
    if (!m_rtp)
        m_rtp = H264RTP_Open(kPacketSize, 1, 0);
    uint8_t *payloads = nullptr;
    uint32_t *sizes = nullptr;
    const int r = m_rtp ? H264RTP_PacketizeAU(m_rtp, m_bitstream.data(), length, &payloads, &sizes) : -1;
    if (r != 0 || !payloads || !sizes) {
        std::printf("packetization failed %d in_len %d\n", r, length);
        std::fflush(stdout);
        return false;
    }
    const uint32_t ownId = crc_of_num(0);
    int level = -1;
    int sent = 0;
    int packets = 0;
    const uint8_t *p = payloads;
    for (int i = 0; sizes[i] != 0; ++i) {
        const int n = int(sizes[i]);
        const uint8_t *nal = p;
        // Advanced before any skip, or the next unit would be read from the wrong place.
        p += n;
        if (n + kExtraDataSize > int(m_packet.size()) || n > video::kMaxPayload)
            continue;  // far above the slice budget; never expected
        // Asked until one unit gives a level, which then holds for the rest of the picture; -1 is
        // treated as level 0.
        if (level == -1)
            level = H264RTP_GetTemporalLevel(nal, n, levels);
        const int l = std::max(level, 0);
        video::VideoPacketHeader h;
        h.type = stream() == 1 ? msg::kVideoStream1
                               : (l == 1 ? msg::kVideoLevel1 : (l == 2 ? msg::kVideoLevel2 : msg::kVideoLevel0));
        h.senderId = ownId;
        h.length = n;
        // Only level 0 packets are numbered, 0 to 15 and round again: the seventeenth gets 0.
        // Packets of higher levels carry 0.
        h.counter = l > 0 ? 0 : baseCounter % 16;
        h.last = sizes[i + 1] == 0;
        h.clock = int(t0 % 16384);
        // Marks a sequence parameter set, H.264 unit type 7.
        h.flag31 = nalType(nal) == 7;
        h.write(m_packet.data());
        std::memcpy(m_packet.data() + kExtraDataSize, nal, size_t(n));
        video::sendToAll(m_packet.data(), n + kExtraDataSize, true);
        ++packets;
        if (level <= 0)
            ++baseCounter;
        // Pacing: a picture above its share waits one camera interval
        // before its next large packet.
        sent += n;
        // With a share of 4000 bytes, a slice budget of 900 and units of 900, the fifth brings
        // sent to 4500; the wait follows if the next unit exceeds 225 bytes. The wait is a camera
        // Get whose picture is dropped.
        if (sent > bytesPerPicture && sizes[i + 1] != 0 && int(sizes[i + 1]) > sliceBudget / 4 &&
            m_requestedKbps.load() > 0) {
            sent = 0;
            unsigned char *dropped = nullptr;
            if (m_camera)
                m_camera->Get(&dropped);
        }
    }
    SendRatesVideo(length + 24 * packets);
    return true;
}

// Uses the encoder's own unit lengths, which end at a zero, instead of the packetizer; there is no
// pacing.
void EncoderSession::sendFileAccessUnit(const int32_t *nalSizes)
{
    if (!nalSizes)
        return;
    const uint8_t *p = m_bitstream.data();
    for (int i = 0; nalSizes[i] > 0; ++i) {
        const int n = nalSizes[i];
        const uint8_t *nal = p;
        p += n;
        if (n + kExtraDataSize > int(m_packet.size()))
            continue;
        ExtraDataType h;
        h.type = msg::kSharingStream;
        h.word4 = nalSizes[i + 1] == 0 ? 2 : 0;  // flags word: last unit of the picture
        h.word8 = uint32_t(n);
        writeExtraData(h, m_packet.data());
        std::memcpy(m_packet.data() + kExtraDataSize, nal, size_t(n));
        video::sendToAll(m_packet.data(), n + kExtraDataSize, true, msg::Occasion::VideoFile);
    }
}

// Each call stands for one picture, and elapsed is the sum of the gaps between calls.
float EncoderSession::SendRatesVideo(int bytes)
{
    static std::mutex mutex;  // guards the totals below
    static int64_t totalBytes = 0;
    static int calls = 0;
    static uint32_t elapsed = 0;
    static uint32_t lastCall = 0;
    static bool started = false;
    static float lastFps = 0.0f;
    QString text;
    float fps;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const uint32_t now = timeGetTime();
        // The first call has no predecessor to measure from. Unsigned subtraction stays right when
        // timeGetTime wraps.
        if (started)
            elapsed += now - lastCall;
        started = true;
        lastCall = now;
        totalBytes += bytes;
        // With 40 calls in 2000 ms the rate is 20 fps; 100000 bytes in that time are 400 kbit/s,
        // as bits per millisecond equal kilobits per second.
        if (++calls >= 40 && elapsed > 0) {
            lastFps = 40000.0f / float(elapsed);
            const float kbps = float(totalBytes) * 8.0f / float(elapsed);
            text = QString::asprintf("%2.1ffps %3.1fkbit/s", double(lastFps), double(kbps));
            totalBytes = 0;
            calls = 0;
            elapsed = 0;
        }
        fps = lastFps;
    }
    // Called after the lock is released, so setVideoInfo does not hold up other senders.
    if (!text.isEmpty() && m_korvan)
        m_korvan->setVideoInfo(text);
    return fps;
}

// Draws the text once into two bitmaps that embedOverlay blends into pictures. The lock is held
// throughout, so a half-drawn band is never blended.
void EncoderSession::setOverlayText(const QString &text)
{
    std::lock_guard<std::mutex> lock(m_overlayMutex);
    if (text.isEmpty() || m_width < 2 || m_height < 10) {
        m_overlayLuma.clear();
        m_overlayAlpha.clear();
        m_overlayRect = QRect(QPoint(0, 0), QPoint(-1, -1));
        return;
    }
    const int w = m_width, h = m_height;
    const int S = int(uint16_t((w + 31) & ~31));
    const int c = h / 10;
    const int H = 2 * c;
    // Mid grey under full transparency: the outline raises alpha around the letters where luma
    // stays grey, which gives the white text a grey rim.
    m_overlayLuma = QByteArray(S * H, char(127));
    m_overlayAlpha = QByteArray(S * H, char(0));
    m_overlayStride = S;
    // Half the outline's width, which is what a stroke adds outside the letters: with c = 72 it is
    // 5, beside a pen of 9.
    const int g = int(std::ceil(std::max(c * 0.0625, 1.0)));
    const QRect box(g, g, w, H);
    QFont font;
    font.setPixelSize(std::max(c, 1));
    QRect bounds;
    {
        QImage luma(reinterpret_cast<uchar *>(m_overlayLuma.data()), w, H, S, QImage::Format_Grayscale8);
        QPainter painter(&luma);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(box, Qt::AlignLeft | Qt::AlignTop, text, &bounds);
    }
    {
        QImage alpha(reinterpret_cast<uchar *>(m_overlayAlpha.data()), w, H, S, QImage::Format_Alpha8);
        QPainter painter(&alpha);
        painter.setFont(font);
        QPen pen(Qt::white);
        pen.setWidth(int(std::ceil(std::max(c * 0.125, 2.0))));
        painter.setPen(pen);
        painter.drawText(box, Qt::AlignLeft | Qt::AlignTop, text, &bounds);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addText(QPointF(g, g + c), font, text);
        painter.strokePath(path, pen);
    }
    // Makes room for the rim, then cuts the area to the bitmap so that embedOverlay reads inside
    // it.
    bounds.adjust(-g, -g, g, g);
    m_overlayRect = bounds.intersected(QRect(0, 0, w, H));
    const int bw = m_overlayRect.width(), bh = m_overlayRect.height();
    // Centred across the picture and around 8 percent of its height: with h = 720 and bh = 90 the
    // top row is 12.
    m_overlayPos = QPoint(w / 2 - bw / 2, int(h * 0.8 / 10 - bh / 2));
}

void EncoderSession::embedOverlay(char *luma, int width, int height)
{
    std::lock_guard<std::mutex> lock(m_overlayMutex);
    if (!luma || m_overlayRect.isEmpty() || m_overlayPos.x() >= width || m_overlayPos.y() >= height)
        return;
    const int bitmapRows = m_overlayStride > 0 ? m_overlayAlpha.size() / m_overlayStride : 0;
    for (int i = 0; i < m_overlayRect.height(); ++i) {
        const int ty = m_overlayPos.y() + i;
        const int by = m_overlayRect.top() + i;
        // The plane's size is a parameter and may differ from the one the band was drawn for.
        if (ty < 0 || ty >= height || by < 0 || by >= bitmapRows)
            continue;
        for (int j = 0; j < m_overlayRect.width(); ++j) {
            const int tx = m_overlayPos.x() + j;
            const int bx = m_overlayRect.left() + j;
            if (tx < 0 || tx >= width || bx < 0 || bx >= m_overlayStride)
                continue;
            const int k = by * m_overlayStride + bx;
            const int a = uint8_t(m_overlayAlpha[k]);
            if (a == 0)
                continue;
            const int L = uint8_t(m_overlayLuma[k]);
            uint8_t &t = reinterpret_cast<uint8_t &>(luma[size_t(ty) * width + tx]);
            // With a = 128, luma 50 and L = 255 the result is 152.
            t = uint8_t(int((1.0 - a / 255.0) * t + (a / 255.0) * L));
        }
    }
}
