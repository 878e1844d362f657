/*
 * Turns received data packets into pictures on the sharing item. Raw records act at once, while
 * coded fragments are appended to their window's unit until one carries unitEnd; decode() then
 * feeds that unit to the single decoder and hands a finished picture to show(). init() must come
 * first, because without a decoder completed units are dropped. The offsets that show() records
 * are also read by setMessage in RemoteControl.cpp to place the sharer's pointer.
 */
#include "ShareReceiver.h"

#include "AppItem.h"
#include "SharingPackets.h"

#include "src/VEXALibStatic/comp_lib/codec.h"
#include "src/VEXALibStatic/comp_lib/decoder.h"

#include <QImage>

#include <cstdio>

ShareReceiver::~ShareReceiver()
{
    if (m_decoder)
        ExitDecoder(m_decoder);
}

int ShareReceiver::init()
{
    if (m_once)
        return 0;
    // Fragments collected before the decoder existed must not become the start of a later unit.
    for (Unit &u : m_units)
        u = Unit();
    m_offx = m_offy = 0;
    AppItem *item = appItem();
    if (item->exists())
        item->setCursorImage(QImage(QStringLiteral(":/icons/cursor-hand.png")));
    // A picture is finished with its last macroblock, so each unit shows as it comes.
    m_decoder = InitDecode(1);
    m_once = true;
    return 0;
}

int ShareReceiver::receive(const uint8_t *message, int length)
{
    if (!message || length < sharing::kHeaderSize)
        return -1;
    const sharing::DataFlags f = sharing::DataFlags::read(getLe32(message + 4));
    const uint32_t n = getLe32(message + 8);
    const uint8_t *payload = message + sharing::kHeaderSize;
    const int64_t have = int64_t(length) - sharing::kHeaderSize;
    if (f.x == sharing::kRawX) {
        // A raw record must match its stated length exactly; a coded fragment may be followed by
        // extra bytes, which are ignored.
        if (int64_t(n) != have) {
            std::fprintf(stderr,
                         "ERROR! ../Brevonix4.6/AppShare/Rgb2bmp:%d Empfangens App-Sharing-Paket entspricht nicht "
                         "der im Paket angegebenen Länge. (%u!=%lld)\n",
                         218, n, static_cast<long long>(have));
            return -1;
        }
        AppItem *item = appItem();
        if (f.y == sharing::kRawHide) {
            if (item->exists()) {
                item->setHasVideo(false);
                item->setCursorPos(QPointF(0, 0));
            }
            m_offx = m_offy = 0;
        } else if (f.y == sharing::kRawPointerImage) {
            setPointerImage(payload, int(n));
        } else if (f.y > sharing::kRawPointerImage) {
            show(sharing::kRawX, f.y);
        }
        return 0;
    }
    // A length beyond what arrived would read past the message.
    if (int64_t(n) > have)
        return -1;
    // The window field has six bits, so its range 0 to 63 fits the array exactly.
    Unit &unit = m_units[f.window];
    if (!unit.overflow) {
        // With 999500 bytes held, a fragment of 960 would make 1000460, over the limit: the memory
        // is released and further fragments are skipped until the unit ends.
        if (unit.bytes.size() + n > size_t(sharing::kMaxUnit)) {
            unit.overflow = true;
            std::vector<uint8_t>().swap(unit.bytes);
        } else {
            unit.bytes.insert(unit.bytes.end(), payload, payload + n);
        }
    }
    if (f.unitEnd) {
        if (!unit.overflow)
            decode(unit, f.x, f.y);
        unit = Unit();
    }
    return 0;
}

void ShareReceiver::decode(Unit &unit, int x, int y)
{
    if (!m_decoder || unit.bytes.empty())
        return;
    const vexa::codec *c = vexa::DecoderCodec(m_decoder);
    for (int pass = 0; pass < 2; ++pass) {
        // A picture still open when this unit starts the next one was cut
        // short by a loss: it is finished first and the unit, still unread,
        // is fed again.
        const bool open = c && c->fp.pic_in_progress;
        uint8_t *picture = nullptr;
        uint32_t w = 0, h = 0;
        int32_t chroma = 0, sliceType = 0;
        // If a picture was open and the result is 8, that older picture is shown and the second
        // pass feeds the same bytes again. Any other outcome ends the loop after one pass.
        const int r = Decode(m_decoder, unit.bytes.data(), int32_t(unit.bytes.size()), &picture, &w, &h, &chroma,
                             &sliceType);
        if (r >= 2 && r <= 8 && w != 0 && h != 0 && picture) {
            m_picture = picture;
            m_width = int(w);
            m_height = int(h);
            show(x, y);
        }
        if (r != 8 || !open)
            break;
    }
}

void ShareReceiver::show(int x, int y)
{
    AppItem *item = appItem();
    if (m_picture && item->exists()) {
        item->newYuvData(m_picture, m_width, m_height);
        if (!item->hasVideo())
            item->setHasVideo(true);
    }
    // Recorded even when there is no picture or item, so pointer placement follows the latest
    // offsets.
    m_offx = x;
    m_offy = y;
}

void ShareReceiver::setPointerImage(const uint8_t *payload, int length)
{
    AppItem *item = appItem();
    if (length < 2 || !item->exists())
        return;
    item->setCursorOffs(QPointF(payload[0], payload[1]));
    // Data that cannot be decoded gives a null QImage, which is still passed on.
    item->setCursorImage(QImage::fromData(payload + 2, length - 2));
}

ShareReceiver &shareReceiver()
{
    // Created on first use and not deleted, so its destructor does not run at exit.
    static ShareReceiver *receiver = new ShareReceiver;
    return *receiver;
}

int InitRecvPng()
{
    return shareReceiver().init();
}

int read_png(const uint8_t *packet, int length)
{
    return shareReceiver().receive(packet, length);
}

int rgb2png(int x, int y)
{
    shareReceiver().show(x, y);
    return 0;
}

void buffer2cursor(const uint8_t *payload, int length)
{
    shareReceiver().setPointerImage(payload, length);
}
