/*
 * Loads a 32-byte key from a file and ciphers or deciphers message payloads with it. Encryption
 * fills the last block with zeros and appends the pad count as one more byte, unciphered;
 * decryption takes that byte off first, deciphers the rest and uses the count to cut the zeros
 * away. Both directions share one routine that gives back exactly as many bytes as it takes.
 */
#include "cipher.h"

#include <openssl/evp.h>

#include <fstream>
#include <iterator>
#include <memory>

namespace confserver {
namespace {

struct CtxFree {
    void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// Runs AES-256-CBC over whole blocks, from a zero IV, without OpenSSL's own
// padding. False on any OpenSSL failure.
bool runCbc(const PayloadKey &key, bool encrypt, const uint8_t *in, size_t n, uint8_t *out)
{
    static const uint8_t zeroIv[16] = {};
    Ctx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), zeroIv, encrypt ? 1 : 0) != 1)
        return false;
    // With OpenSSL's padding on, encryption would add up to a block of its own and the size check
    // at the end would fail.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    int len = 0;
    int tail = 0;
    if (EVP_CipherUpdate(ctx.get(), out, &len, in, static_cast<int>(n)) != 1)
        return false;
    if (EVP_CipherFinal_ex(ctx.get(), out + len, &tail) != 1)
        return false;
    return static_cast<size_t>(len + tail) == n;
}

} // namespace

std::optional<PayloadKey> loadKeyFile(const std::string &path, std::string &error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open key file " + path;
        return std::nullopt;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A 33rd byte other than a newline stays and is refused by the size check below.
    if (bytes.size() == 33 && bytes.back() == '\n')
        bytes.pop_back();
    if (bytes.size() != 32) {
        error = "key file " + path + " must hold exactly 32 bytes (it holds " + std::to_string(bytes.size()) + ")";
        return std::nullopt;
    }
    PayloadKey key;
    std::copy(bytes.begin(), bytes.end(), key.begin());
    return key;
}

PayloadCipher::PayloadCipher(const PayloadKey &key) : key_(key) {}

std::vector<uint8_t> PayloadCipher::encrypt(const uint8_t *plain, size_t n) const
{
    if (n == 0)
        return {};
    // For n = 20 this gives 12, so 32 ciphered bytes and 33 in all; for n = 32 it gives 0, not
    // another whole block.
    size_t pad = (16 - n % 16) % 16;
    std::vector<uint8_t> block(plain, plain + n);
    block.resize(n + pad, 0);
    std::vector<uint8_t> out(n + pad + 1);
    if (!runCbc(key_, true, block.data(), block.size(), out.data()))
        return {};
    out.back() = static_cast<uint8_t>(pad);
    return out;
}

std::optional<std::vector<uint8_t>> PayloadCipher::decrypt(const uint8_t *data, size_t n) const
{
    if (n < 17 || (n - 1) % 16 != 0)
        return std::nullopt;
    size_t pad = data[n - 1];
    if (pad > 15)
        return std::nullopt;
    std::vector<uint8_t> out(n - 1);
    if (!runCbc(key_, false, data, n - 1, out.data()))
        return std::nullopt;
    // With 33 bytes of input and a count of 12 this looks at out[20] to out[31], and 20 bytes are
    // left after the cut.
    for (size_t i = out.size() - pad; i < out.size(); ++i)
        if (out[i] != 0)
            return std::nullopt;
    out.resize(out.size() - pad);
    return out;
}

} // namespace confserver
