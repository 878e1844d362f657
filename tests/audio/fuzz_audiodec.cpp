// Feeds one member's decoder with packets and pulls cut from the input:
// op byte, then for a packet a 16-bit length, a 16-bit stamp and the bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/AudioDec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    AudioDec dec(nullptr, 1);
    size_t pos = 0;
    std::vector<unsigned char> packet;
    while (pos < size) {
        uint8_t op = data[pos++] % 5;
        if (op <= 1) {
            if (pos + 4 > size) break;
            size_t len = size_t(data[pos] | (data[pos + 1] << 8)) % 4096;
            unsigned short stamp = static_cast<unsigned short>(data[pos + 2] | (data[pos + 3] << 8));
            pos += 4;
            if (len > size - pos) len = size - pos;
            // An exact-size copy, so any read past the packet is caught.
            packet.assign(data + pos, data + pos + len);
            pos += len;
            if (op == 0)
                dec.AddBuffer(packet.data(), int(len), stamp);
            else
                dec.AddSIPBuffer(packet.data(), int(len), stamp);
        } else if (op == 2) {
            dec.GetFrame();
        } else if (op == 3) {
            dec.GetDelay();
        } else {
            for (int i = 0; i < 3; i++) dec.GetFrame();
        }
    }
    dec.GetFrame();
    return 0;
}
