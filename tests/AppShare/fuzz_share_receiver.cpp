// Received sharing messages: the input is cut into messages by a 2-byte
// length before each; every one goes to the viewer, none may crash it or
// read past what it was given.

#include "AppShare/ShareReceiver.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static ShareReceiver *receiver = [] {
        auto *r = new ShareReceiver;
        r->init();
        return r;
    }();
    size_t pos = 0;
    while (pos + 2 <= size) {
        const size_t n = size_t(data[pos]) | size_t(data[pos + 1]) << 8;
        pos += 2;
        const size_t take = n < size - pos ? n : size - pos;
        // An exact-size copy, so the sanitizer sees any read past the message.
        std::vector<uint8_t> message(data + pos, data + pos + take);
        receiver->receive(message.empty() ? nullptr : message.data(), int(message.size()));
        pos += take;
    }
    return 0;
}
