// The payload cipher of conference messages and stored passwords:
// AES-256-CBC with a zero initial vector at every call, the plain text
// zero-padded to whole blocks and followed by one byte holding the pad count.
//
// The 32-byte key belongs to the installation and is never built in: it is
// read from a key file (the "Payload Key File" setting, overridden by the
// environment variable BREVONIX_PAYLOAD_KEY_FILE) with loadPayloadKeyFile.
// Until a key is installed both directions fail.
#pragma once

#include <QString>

constexpr int kPayloadKeyBytes = 32;

// Cipher length of a plain payload of len bytes: 16 * ceil(len / 16) + 1.
constexpr int encryptedLength(int len) { return (len + 15) / 16 * 16 + 1; }

// Enciphers len (>= 1) bytes of src into dst (room for dstCapacity bytes)
// and sets *outLen to encryptedLength(len). src and dst may be the same
// buffer. Returns 0, or -1 (nothing written) without a key, for len < 1 or
// when the result does not fit.
int encrypt_data(const unsigned char* src, int len, unsigned char* dst, int* outLen, int dstCapacity);

// Deciphers len bytes of src into dst (room for dstCapacity bytes) and sets
// *outLen to the plain length. Nothing from the wire is trusted: a length
// that is not 16k + 1 with k >= 1, a pad byte above 15 or a result larger
// than dstCapacity gives -1 with *outLen 0, and no byte past src + len or
// dst + dstCapacity is touched. src and dst may be the same buffer.
int decrypt_data(const unsigned char* src, int len, unsigned char* dst, int* outLen, int dstCapacity);

// Installs the key into both cipher contexts (taking each one's mutex).
void setPayloadKey(const unsigned char key[kPayloadKeyBytes]);
// Forgets the key; both directions fail until a key is installed again.
void clearPayloadKey();
bool payloadKeyInstalled();

// The key file to use: BREVONIX_PAYLOAD_KEY_FILE when set and not empty,
// else settingPath.
QString payloadKeyFilePath(const QString& settingPath);

// Reads and validates the key file (exactly 32 bytes, one trailing "\n"
// allowed) and installs the key. On failure returns false, leaves any
// installed key as it was, and puts a reason in *error (never the key).
bool loadPayloadKeyFile(const QString& settingPath, QString* error);
