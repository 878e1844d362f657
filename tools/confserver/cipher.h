#pragma once
// The payload cipher of conference messages, on OpenSSL: AES-256-CBC with an
// all-zero IV for every message, zero padding to whole blocks and one
// trailing byte that holds the pad count.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace confserver {

using PayloadKey = std::array<uint8_t, 32>;

// Reads a key file of exactly 32 bytes (one trailing "\n" allowed). On
// failure returns nothing and says why in `error`; the key never appears
// in the error text.
std::optional<PayloadKey> loadKeyFile(const std::string &path, std::string &error);

class PayloadCipher {
public:
    explicit PayloadCipher(const PayloadKey &key);

    std::vector<uint8_t> encrypt(const uint8_t *plain, size_t n) const;
    // Nothing when the input is not 16k + 1 bytes (k >= 1), the pad count
    // is above 15 or the pad bytes do not decipher to zero (a wrong key).
    std::optional<std::vector<uint8_t>> decrypt(const uint8_t *data, size_t n) const;

private:
    PayloadKey key_;
};

} // namespace confserver
