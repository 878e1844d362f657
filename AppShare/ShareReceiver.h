#pragma once
// The viewer: collects the data packets (message 10) of each window into
// decodable units, decodes them with one decoder and shows the pictures in
// the application-sharing item; raw records hide the view or set the
// pointer image. Used by the network thread only, after init().

#include <cstdint>
#include <vector>

class ShareReceiver
{
public:
    ShareReceiver() = default;
    ~ShareReceiver();
    ShareReceiver(const ShareReceiver &) = delete;
    ShareReceiver &operator=(const ShareReceiver &) = delete;

    // Once; later calls do nothing. Always 0.
    int init();
    // One received message (header and payload, `length` bytes in all): 0,
    // or -1 for a message that is refused.
    int receive(const uint8_t *message, int length);
    // Shows the last decoded picture and records its offsets.
    void show(int x, int y);
    // Hot-spot x and y, then an image file.
    void setPointerImage(const uint8_t *payload, int length);

    // Offsets of the last picture shown: where the sharer's pointer is placed.
    int offx() const { return m_offx; }
    int offy() const { return m_offy; }

private:
    struct Unit {
        std::vector<uint8_t> bytes;
        bool overflow = false; // longer than a unit may be: dropped when it ends
    };
    void decode(Unit &unit, int x, int y);

    bool m_once = false;
    void *m_decoder = nullptr;
    Unit m_units[64];
    const uint8_t *m_picture = nullptr; // owned by the decoder until the next decode
    int m_width = 0;
    int m_height = 0;
    int m_offx = 0;
    int m_offy = 0;
};

// The process-wide receive state and its entry points.
ShareReceiver &shareReceiver();
int InitRecvPng();
int read_png(const uint8_t *packet, int length);
int rgb2png(int x, int y);
void buffer2cursor(const uint8_t *payload, int length);
