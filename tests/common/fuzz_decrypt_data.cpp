// Deciphering arbitrary wire bytes must refuse or succeed, never overrun.
#include "PayloadCipher.h"

#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool keyed = [] {
        unsigned char key[kPayloadKeyBytes];
        for (int i = 0; i < kPayloadKeyBytes; ++i)
            key[i] = static_cast<unsigned char>(i * 7 + 1);
        setPayloadKey(key);
        return true;
    }();
    (void)keyed;
    if (size < 1 || size > 4096)
        return 0;
    // First byte picks the destination capacity; the rest is the cipher text.
    const int capacity = data[0] * 16;
    const size_t len = size - 1;
    std::unique_ptr<uint8_t[]> in(new uint8_t[len + 1]);
    std::memcpy(in.get(), data + 1, len);
    std::unique_ptr<uint8_t[]> out(new uint8_t[size_t(capacity) + 1]);
    int outLen = 0;
    if (decrypt_data(in.get(), int(len), out.get(), &outLen, capacity) == 0 && (outLen < 0 || outLen > capacity))
        __builtin_trap();
    return 0;
}
