/*
 * Measures encrypt_data and decrypt_data beside OpenSSL's AES-256-CBC under the same key, for
 * messages of 200 and 2000 bytes. The payload functions take no key argument, so each of their
 * benchmarks calls setPayloadKey first. Buffers are allocated before the loops and reused. Rates
 * count message bytes without padding.
 */
#include "PayloadCipher.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

namespace {

const unsigned char kKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

void BM_encrypt_data(benchmark::State& state)
{
    setPayloadKey(kKey);
    const int len = int(state.range(0));
    std::vector<unsigned char> in(size_t(len), 0x42), out(size_t(encryptedLength(len)));
    int n = 0;
    for (auto _ : state) {
        encrypt_data(in.data(), len, out.data(), &n, int(out.size()));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * len);
}

void BM_decrypt_data(benchmark::State& state)
{
    setPayloadKey(kKey);
    const int len = int(state.range(0));
    // The static_cast matters for out: with size_t(len) as the sole argument, the line would
    // declare a function instead of a vector.
    std::vector<unsigned char> in(size_t(len), 0x42), c(static_cast<size_t>(encryptedLength(len))), out(static_cast<size_t>(len));
    int n = 0, m = 0;
    // One ciphertext is made ahead of the loop; n keeps its length for every decryption.
    encrypt_data(in.data(), len, c.data(), &n, int(c.size()));
    for (auto _ : state) {
        decrypt_data(c.data(), n, out.data(), &m, len);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * len);
}

// The same work through OpenSSL: zero-pad, AES-256-CBC with a zero IV from
// a fresh initialisation per message, as the payload cipher does.
void BM_openssl_aes256cbc(benchmark::State& state)
{
    const int len = int(state.range(0));
    // Rounds up to whole 16-byte blocks: 200 becomes 208, 2000 stays 2000.
    const int padded = (len + 15) / 16 * 16;
    std::vector<unsigned char> in(size_t(padded), 0x42), out(size_t(padded) + 16);
    const unsigned char iv[16] = {};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, kKey, iv);
    // The input is already whole blocks, so OpenSSL's padding is off and no final call is needed.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int n = 0;
    for (auto _ : state) {
        // Null cipher and key keep those set above; only the IV is restored. Without this, each
        // message would chain on from the last block of the previous one.
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, iv);
        EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), padded);
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(int64_t(state.iterations()) * len);
}

} // namespace

BENCHMARK(BM_encrypt_data)->Arg(200)->Arg(2000);
BENCHMARK(BM_decrypt_data)->Arg(200)->Arg(2000);
BENCHMARK(BM_openssl_aes256cbc)->Arg(200)->Arg(2000);
BENCHMARK_MAIN();
