#pragma once
// The camera front: opens a camera, lists the cameras for the settings
// dialog and hands out I420 pictures of the requested size, fitting those
// the camera delivers at another size. Created once by the engine.

#include "FrameConverter.h"
#include "QtVideoIn.h"

#include "engine/services/VideoServices.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class CVideoIn : public QObject, public QtVideoIn, public ICameraFront
{
    Q_OBJECT
    Q_PROPERTY(QStringList captureDevices READ captureDevices NOTIFY captureDevicesChanged)
    Q_PROPERTY(QString currentDevice READ currentDevice NOTIFY deviceChanged)
    Q_PROPERTY(QString info READ info NOTIFY infoChanged)

public:
    explicit CVideoIn(QObject *parent = nullptr);
    ~CVideoIn() override;

    QStringList captureDevices() const { return GetDevices(); }
    QString currentDevice() const { return GetCurrentDevice(); }

    // 0 and an I420 picture of the requested size, or non-zero when no new
    // camera picture came. The picture stays valid until the next call.
    // Virtual so that a test can stand in for the whole capture.
    virtual int Get(unsigned char **picture);
    int requestedWidth() const { return m_requestedW; }
    int requestedHeight() const { return m_requestedH; }

signals:
    void captureDevicesChanged();
    void deviceChanged();
    void infoChanged();

public slots:
    virtual bool Init(int width, int height, float FramesPerSec, QString device_name);
    virtual void Exit();
    void checkDevices() { emit captureDevicesChanged(); }

private:
    int m_requestedW = 0;
    int m_requestedH = 0;
    int m_lastCaptureW = 0;
    int m_lastCaptureH = 0;
    std::unique_ptr<frame_converter> m_frameConvert;
    std::vector<unsigned char> m_yuvOutBuf;
};
