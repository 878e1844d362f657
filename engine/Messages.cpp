#include "Messages.h"

#include "PayloadCipher.h"

namespace msg {

bool fallbackCarriesPayload(uint8_t type)
{
    switch (type) {
    case 2: case 3: case 4: case 10: case 13: case 15: case 18: case 19: case 22: case 26:
    case 27: case 32: case 33: case 35: case 37: case 39: case 40: case 41: case 47: case 48:
    case 54:
        return true;
    default:
        return type >= 128;
    }
}

int fallbackCipherLength(const unsigned char *header)
{
    const uint32_t w8 = readU32(header + 8);
    if (!fallbackCarriesPayload(header[0]) || (w8 & 0xFFF) == 0)
        return 0;
    return int(((w8 + 15) & 0xFF0) | 1);
}

bool fallbackSendable(const unsigned char *message, int length, int *sendLength)
{
    *sendLength = 0;
    if (length < kHeaderBytes)
        return false;
    // Towards the server the login's payload travels too.
    if (!fallbackCarriesPayload(message[0]) && message[0] != kLogin) {
        // The reader on the other side takes the header alone.
        *sendLength = kHeaderBytes;
        return true;
    }
    const int announced = int(readU32(message + 8) & 0xFFF);
    if (announced != length - kHeaderBytes || announced > 4080)
        return false;
    *sendLength = length;
    return true;
}

namespace {

int appendPayload(unsigned char *out, int at, const unsigned char *message, int length)
{
    std::memcpy(out + at, message, kHeaderBytes);
    at += kHeaderBytes;
    if (length > kHeaderBytes) {
        int outLen = 0;
        if (encrypt_data(message + kHeaderBytes, length - kHeaderBytes, out + at, &outLen,
                         kFrameBuffer - at)
            != 0)
            return -1;
        at += outLen;
    }
    return at;
}

} // namespace

int buildServerFrame(unsigned char out[kFrameBuffer], const uint32_t *ids, int count,
                     const unsigned char *message, int length, int limit)
{
    if (!message || length < kHeaderBytes || count < 0 || 4 * count + length + 4 > limit)
        return -1;
    int at = 0;
    for (int i = 0; i < count; ++i, at += 4)
        writeU32(out + at, ids[i]);
    writeU32(out + at, 0);
    return appendPayload(out, at + 4, message, length);
}

int buildPeerFrame(unsigned char out[kFrameBuffer], const unsigned char *message, int length)
{
    if (!message || length < kHeaderBytes || length + 4 >= kPeerFrameLimit)
        return -1;
    return appendPayload(out, 0, message, length);
}

int openFrame(const unsigned char *frame, int length, unsigned char *out, int maxPayload)
{
    if (!frame || length < kHeaderBytes)
        return -1;
    std::memcpy(out, frame, kHeaderBytes);
    if (length == kHeaderBytes)
        return kHeaderBytes;
    int plain = 0;
    if (decrypt_data(frame + kHeaderBytes, length - kHeaderBytes, out + kHeaderBytes, &plain,
                     maxPayload)
        != 0)
        return -1;
    return kHeaderBytes + plain;
}

int FallbackReader::wanted() const
{
    if (m_broken)
        return 0;
    if (m_have < kHeaderBytes)
        return kHeaderBytes - m_have;
    const int need = fallbackCipherLength(m_buffer);
    if (need == 1 || need > kMaxFallbackCipherPayload)
        return 0;
    return kHeaderBytes + need - m_have;
}

int FallbackReader::feed(const unsigned char *data, int n)
{
    const int take = n < wanted() ? n : wanted();
    if (take <= 0)
        return 0;
    std::memcpy(m_buffer + m_have, data, size_t(take));
    m_have += take;
    return take;
}

FallbackReader::Result FallbackReader::next(unsigned char *out, int *length)
{
    *length = 0;
    if (m_broken)
        return Broken;
    if (m_have < kHeaderBytes)
        return NeedMore;
    const int need = fallbackCipherLength(m_buffer);
    if (need == 1 || need > kMaxFallbackCipherPayload) {
        m_broken = true;
        return Broken;
    }
    if (m_have < kHeaderBytes + need)
        return NeedMore;
    std::memcpy(out, m_buffer, kHeaderBytes);
    int plain = 0;
    if (need > 0
        && decrypt_data(m_buffer + kHeaderBytes, need, out + kHeaderBytes, &plain,
                        kMaxFallbackCipherPayload)
               != 0) {
        m_broken = true;
        return Broken;
    }
    m_have = 0;
    *length = kHeaderBytes + plain;
    return Message;
}

} // namespace msg
