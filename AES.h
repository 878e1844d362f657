// Rijndael block cipher with 128-, 192- or 256-bit keys and blocks, in ECB
// or CBC mode. With 128-bit blocks this is AES; the payload cipher uses
// AES-256 in CBC mode with a zero chaining block at every call.
#pragma once

#include <cstdint>

class AES
{
public:
    enum BlockMode : int { ECB = 0, CBC = 1 };

    // Builds the process-wide tables on first construction (thread-safe).
    AES();

    // Key and block length in bits, each 128, 192 or 256. Any other value
    // leaves the object unusable (Nk = Nb = Nr = 0).
    void SetParameters(int keylength, int blocklength);

    // Expand Nk * 4 key bytes into round keys for one direction.
    void StartEncryption(const unsigned char* key);
    void StartDecryption(const unsigned char* key);

    // One block of Nb * 4 bytes; in and out may be the same buffer.
    void EncryptBlock(const unsigned char* in, unsigned char* out) const;
    void DecryptBlock(const unsigned char* in, unsigned char* out) const;

    // numBlocks whole blocks (no padding). CBC starts from an all-zero
    // chaining block at every call. in and out may be the same buffer.
    void Encrypt(const unsigned char* in, unsigned char* out, unsigned int numBlocks, BlockMode mode) const;
    void Decrypt(const unsigned char* in, unsigned char* out, unsigned int numBlocks, BlockMode mode) const;

    int blockBytes() const { return Nb * 4; }

    // Read-only views of the process-wide tables (for checks).
    static const uint8_t* sbox();
    static const uint8_t* inverseSbox();

private:
    void KeyExpansion(const unsigned char* key);

    int Nb = 0;
    int Nk = 0;
    int Nr = 0;
    uint32_t W[120] = {};
};
