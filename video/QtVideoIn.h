#pragma once
// Drives a Qt Multimedia camera whose viewfinder is our own surface and
// converts its newest frame to I420. The camera steps are virtual so a test
// can stand in for a camera and present frames to the surface itself.

#include "VidCapSurface.h"

#include <QCamera>
#include <QCameraInfo>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QtVideoIn
{
public:
    QtVideoIn();
    virtual ~QtVideoIn();

    // Descriptions of the available cameras, in Qt's order.
    static QStringList GetDevices();
    // The current camera's description, "" without one.
    QString GetCurrentDevice() const;

    // Opens the camera named `name` (the default one when none has that
    // name) at the smallest offered size of at least width x height; false
    // when there is no camera at all. The frame rate is not used.
    bool Init(int width, int height, float fps, const char *name);
    // 0 and the newest picture (I420, capture size) or non-zero when no frame
    // came within 300 ms or the camera is not running.
    int Get(unsigned char **picture, int &width, int &height);
    void Exit();
    float GetFPS() const { return 30.0f; }

    QString info() const { return m_info; }

    static constexpr int kFrameWaitMs = 300;

protected:
    // The camera steps; a test overrides them.
    virtual bool openCamera(const QString &name, int width, int height);
    virtual void startCamera(VidCapSurface *surface);
    virtual void stopCamera();
    virtual bool cameraActive() const;
    VidCapSurface *surface() const { return m_surface.get(); }

private:
    // Converts the mapped frame; false for a frame too small for its size and format.
    bool convert(const QVideoFrame &frame);

    QString m_info;
    QCameraInfo m_cameraInfo;
    std::unique_ptr<QCamera> m_camera;
    std::unique_ptr<VidCapSurface> m_surface;
    std::vector<unsigned char> m_buffer;  // width x height x 3: the last converted picture
    int m_captureW = 0;
    int m_captureH = 0;
    bool m_refusedWarned = false;  // the console heard of the frames refused since the last good one
};
