// Feeds arbitrary bytes to the server's parsers: relay frames, the fallback
// stream cutter, the payload decipher and the command splitter.

#include "tools/confserver/cipher.h"
#include "tools/confserver/control.h"
#include "tools/confserver/wire.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace confserver;
    static const PayloadCipher cipher(PayloadKey{});
    RelayFrame f;
    if (parseRelayFrame(data, size, f) == FrameError::None) {
        (void)cipher.decrypt(f.ciphered, f.cipheredSize);
        std::string s;
        firstString(f.ciphered, f.cipheredSize, s);
    }
    size_t pos = 0;
    while (pos < size) {
        size_t frame = 0;
        if (nextFallbackFrame(data + pos, size - pos, frame) != StreamResult::Frame)
            break;
        parseRelayFrame(data + pos, frame, f);
        pos += frame;
    }
    std::vector<std::string> words;
    std::string error;
    splitCommand(std::string_view(reinterpret_cast<const char *>(data), size), words, error);
    return 0;
}
