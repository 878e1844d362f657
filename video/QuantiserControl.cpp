#include "QuantiserControl.h"

#include <algorithm>
#include <cmath>

namespace {

int sgn(long v)
{
    return (v > 0) - (v < 0);
}

} // namespace

QuantiserControl::QuantiserControl(float kbps)
{
    setRate(kbps);
}

void QuantiserControl::setRate(float kbps)
{
    const float inForce = kbps > 0 ? kbps : kUnlimitedKbps;
    m_target = int(inForce * 1000 * 0.125 / kPicturesPerSecond);
    m_sliceBudget = std::min(m_target, kMaxSliceBytes);
    m_level = m_qp;
    m_pictures = 0;
    m_bytes = 0;
}

int QuantiserControl::afterPicture(int bytes, bool intra, int quality)
{
    const int d = m_target;
    // An intra picture scales the control by how the pictures before it
    // did against the target, and starts the average anew.
    if (intra) {
        if (m_pictures > 0)
            m_level = int(m_level * std::pow((double(m_bytes) / m_pictures) / d, 0.3));
        m_level = std::max(m_level, 1);
        m_pictures = 0;
        m_bytes = 0;
    }
    m_bytes += bytes;
    ++m_pictures;
    const int64_t avg = m_bytes / m_pictures;
    // Byte counts compare unsigned; the 1.3 and 0.8 bounds in double.
    const uint32_t uo = uint32_t(bytes), ud = uint32_t(d), uavg = uint32_t(avg);
    int next = m_level + sgn(long(bytes) - d) + (uo > 2 * ud ? 2 : 0) - (uo < ud / 2 ? 2 : 0) +
               sgn(long(avg - d)) + (double(uavg) > 1.3 * d ? 1 : 0) - (double(uavg) < 0.8 * d ? 1 : 0);
    next = std::max(next, 1);
    next = std::min(next, quality);
    next = std::max(next, kMinQp);
    m_level = m_qp = next;
    return next;
}
