#pragma once
// The worker of one outgoing video stream: takes pictures from the camera
// front (or from the file player for a played file), burns in the name band,
// codes them with the Vexa encoder at a quantiser adapted to the bit rate,
// shows the own picture in the preview item and sends each NAL unit as one
// video message, paced to the bit rate.

#include "CodecSession.h"
#include "FrameConverter.h"
#include "QuantiserControl.h"

#include "engine/services/VideoServices.h"

#include <QByteArray>
#include <QRect>
#include <QString>

#include <memory>
#include <mutex>

class CVideoIn;

class EncoderSession : public CodecSession<EncoderSession>, public IEncoderSession
{
    Q_OBJECT
public:
    static constexpr float kCameraFps = QuantiserControl::kPicturesPerSecond;
    static constexpr float kUnlimitedKbps = QuantiserControl::kUnlimitedKbps;
    static constexpr int kStartQp = QuantiserControl::kStartQp;
    static constexpr int kPacketSize = 974;  // payload limit 962 bytes

    // err: 0, or 1 when the camera cannot be opened (the caller then deletes
    // the session). Stream 1 with a name ending in ".mp4" plays the file.
    EncoderSession(int stream, int width, int height, float kbps, float fps, const char *device, int &err);
    ~EncoderSession() override;

    ThreadMessaging &messaging() override { return *this; }
    void start() override { QThread::start(); }
    void setOverlayText(const QString &text) override;
    void setOverlayEnabled(bool enabled) override { m_overlayEnabled = enabled; }

    // SubpelMode of the camera encoder: sub-sample vectors up to 800 samples
    // wide, whole-sample vectors above (the search's share of the time grows
    // with the size while the gain in bits shrinks).
    static int cameraSubpelMode(int width) { return width <= 800 ? 5 : 0; }

    // (Re)creates the encoder; *qp = 34. Returns the temporal level count.
    int InitCodec(int *qp);
    void ExitCodec();
    // Blends the name band into a luma plane.
    void embedOverlay(char *luma, int width, int height);
    // Feeds the process-wide send statistics; returns the last frame rate.
    static float SendRatesVideo(int bytes);

    int stream() const { return m_previewIndex ? 1 : 0; }
    bool isCamera() const { return m_isCamera; }
    int keyInterval() const { return m_keyInterval; }

signals:
    void numIntelInstancesChanged(int count);
    void numVexaInstancesChanged(int count);

protected:
    void do_codec() override;

private:
    // Next picture into m_picture: 1 new, 0 none yet, -1 the source ended.
    int takePicture();
    void showPreview(const uint8_t *picture);
    bool previewExists() const;
    void sendStreamClosed();
    // Sends the access unit in m_bitstream; false when packetizing failed.
    bool sendCameraAccessUnit(int length, int levels, uint32_t t0, int &baseCounter, int bytesPerPicture,
                              int sliceBudget);
    void sendFileAccessUnit(const int32_t *nalSizes);

    bool m_isCamera = false;
    int m_previewIndex;
    int m_keyInterval;
    std::atomic<float> m_requestedKbps;
    std::atomic<float> m_kbps;
    QByteArray m_overlayLuma;
    QByteArray m_overlayAlpha;
    QRect m_overlayRect;             // inclusive; empty: no band
    QPoint m_overlayPos;
    int m_overlayStride = 0;
    std::mutex m_overlayMutex;       // guards the six overlay fields
    std::atomic<bool> m_overlayEnabled{false};

    CVideoIn *m_camera = nullptr;
    std::vector<uint8_t> m_filePicture;  // the file player's pictures land here
    bool m_fileHasPicture = false;       // m_filePicture holds a delivered picture
    std::unique_ptr<frame_converter> m_fileFit;
    struct H264RTP_Context *m_rtp = nullptr;
};
