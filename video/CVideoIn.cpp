/*
 * Passes camera pictures through untouched when they already have the requested size and otherwise
 * scales them into a buffer owned here. Init sets the size that Get compares against, and Exit
 * drops the buffer and converter.
 */
#include "CVideoIn.h"

CVideoIn::CVideoIn(QObject *parent) : QObject(parent)
{
    connect(this, &CVideoIn::deviceChanged, this, &CVideoIn::infoChanged);
}

CVideoIn::~CVideoIn() = default;

bool CVideoIn::Init(int width, int height, float FramesPerSec, QString device_name)
{
    // Kept even if opening fails, so the getters report the last request.
    m_requestedW = width;
    m_requestedH = height;
    m_frameConvert.reset();
    m_lastCaptureW = m_lastCaptureH = 0;
    const bool ok = QtVideoIn::Init(width, height, FramesPerSec, device_name.toLocal8Bit().constData());
    emit deviceChanged();
    return ok;
}

void CVideoIn::Exit()
{
    QtVideoIn::Exit();
    m_yuvOutBuf.clear();
    m_frameConvert.reset();
}

int CVideoIn::Get(unsigned char **picture)
{
    unsigned char *captured = nullptr;
    int w = 0, h = 0;
    const int result = QtVideoIn::Get(&captured, w, h);
    if (result != 0)
        return result;
    if (w == m_requestedW && h == m_requestedH) {
        *picture = captured;
        return 0;
    }
    if (m_requestedW < 2 || m_requestedH < 2)
        return 1;
    // The converter is dropped when the camera changes its picture size, then rebuilt below for
    // the requested output size.
    if (w != m_lastCaptureW || h != m_lastCaptureH)
        m_frameConvert.reset();
    m_lastCaptureW = w;
    m_lastCaptureH = h;
    if (!m_frameConvert)
        m_frameConvert = std::make_unique<frame_converter>(m_requestedW, m_requestedH);
    const size_t size = (size_t(m_requestedW) * m_requestedH * 3) / 2;
    if (m_yuvOutBuf.size() != size)
        m_yuvOutBuf.resize(size);
    m_frameConvert->convertFrame(w, h, captured, m_yuvOutBuf.data());
    *picture = m_yuvOutBuf.data();
    return 0;
}
