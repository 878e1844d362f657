// MD5 message digest (RFC 1321). The settings keep the login password as
// the lower-case hex digest of its text.
#pragma once

#include <cstddef>
#include <cstdint>

class md5
{
public:
    md5() { Init(); }

    void Init();
    // Feeds n bytes; may be called any number of times before Finalize.
    void Update(const unsigned char* data, size_t n);
    // The compression function on one 64-byte block.
    void Transform(const unsigned char* block);
    // Pads, runs the last transforms and writes the digest; clears state,
    // count and buffer (the digest remains).
    void Finalize();

    const unsigned char* Digest() const { return digest; }

private:
    uint32_t state[4];
    uint32_t count[2];  // length in bits, low word first
    unsigned char buffer[64];
    unsigned char digest[16];
};

// Digest of the bytes of a zero-terminated text as 32 lower-case hex digits,
// in a malloc() allocation the caller releases with free(); null when the
// text is null or memory is short.
char* MD5String(const char* text);

// 16 digest bytes as 32 lower-case hex digits, malloc()ed, caller frees.
char* PrintMD5(const unsigned char* digest);
