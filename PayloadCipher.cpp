/*
 * Enciphers and deciphers payloads with one installed key, held as two separately locked AES
 * contexts, one per direction. A key arrives through loadPayloadKeyFile, which checks the file and
 * passes the bytes to setPayloadKey; that prepares both contexts and marks them ready. Encryption
 * and decryption check their arguments first, then take their context's lock and return -1 while
 * it is not ready.
 */
#include "PayloadCipher.h"

#include "AES.h"

#include <QFile>
#include <QtGlobal>

#include <cstring>
#include <mutex>

namespace {

// One context per direction, each guarded by its own mutex so sending and
// receiving threads never wait on each other.
struct CipherContext
{
    std::mutex mutex;  // guards aes and ready
    AES aes;
    bool ready = false;
};

// Built on first use; the language makes that initialisation thread-safe.
CipherContext& encContext()
{
    static CipherContext c;
    return c;
}

CipherContext& decContext()
{
    static CipherContext c;
    return c;
}

// Writes through a volatile pointer so the compiler cannot drop the clearing of a buffer that is
// not read again.
void wipe(void* p, size_t n)
{
    volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
    while (n--)
        *v++ = 0;
}

} // namespace

// Each block releases its lock before the next one is taken, so the two mutexes are never held
// together.
void setPayloadKey(const unsigned char key[kPayloadKeyBytes])
{
    {
        CipherContext& c = encContext();
        std::lock_guard<std::mutex> lock(c.mutex);
        c.aes.SetParameters(256, 128);
        c.aes.StartEncryption(key);
        c.ready = true;
    }
    {
        CipherContext& c = decContext();
        std::lock_guard<std::mutex> lock(c.mutex);
        c.aes.SetParameters(256, 128);
        c.aes.StartDecryption(key);
        c.ready = true;
    }
}

void clearPayloadKey()
{
    for (CipherContext* c : {&encContext(), &decContext()}) {
        std::lock_guard<std::mutex> lock(c->mutex);
        c->aes = AES();
        c->ready = false;
    }
}

bool payloadKeyInstalled()
{
    // Looks at the encryption context only; installing and clearing both go through the two
    // contexts in turn.
    CipherContext& c = encContext();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.ready;
}

int encrypt_data(const unsigned char* src, int len, unsigned char* dst, int* outLen, int dstCapacity)
{
    if (outLen)
        *outLen = 0;
    // The upper bound on len keeps the rounding in encryptedLength from overflowing int.
    if (!src || !dst || !outLen || len < 1 || len > (1 << 30) || dstCapacity < encryptedLength(len))
        return -1;
    // For len 20, pad is 12 and padded 32, so 33 bytes come out; for len 16, pad is 0 and 17 come
    // out.
    const int pad = (16 - len % 16) % 16;
    const int padded = len + pad;
    CipherContext& c = encContext();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (!c.ready)
        return -1;
    // memmove, because src and dst may overlap; the cipher then works in place on dst.
    if (dst != src)
        std::memmove(dst, src, size_t(len));
    std::memset(dst + len, 0, size_t(pad));
    c.aes.Encrypt(dst, dst, unsigned(padded / 16), AES::CBC);
    dst[padded] = uint8_t(pad);
    *outLen = padded + 1;
    return 0;
}

int decrypt_data(const unsigned char* src, int len, unsigned char* dst, int* outLen, int dstCapacity)
{
    if (outLen)
        *outLen = 0;
    if (!src || !dst || !outLen || len < 17 || len % 16 != 1)
        return -1;
    const int pad = src[len - 1];
    const int blocks = (len - 1) / 16;
    // For len 33 with a pad byte of 12: 2 blocks, 20 plain bytes.
    const int plain = blocks * 16 - pad;
    if (pad > 15 || plain > dstCapacity)
        return -1;

    // The last block may be cut short by the pad, so it is deciphered aside;
    // its chaining block is saved first because src and dst may coincide.
    unsigned char lastCipher[16];
    // Stays zero for a single block, where it serves as the zero initial vector.
    unsigned char prevCipher[16] = {};
    std::memcpy(lastCipher, src + (blocks - 1) * 16, 16);
    if (blocks > 1)
        std::memcpy(prevCipher, src + (blocks - 2) * 16, 16);

    CipherContext& c = decContext();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (!c.ready)
        return -1;
    // These full blocks fit in dst, because a pad of at most 15 leaves at least one plain byte in
    // the last block.
    c.aes.Decrypt(src, dst, unsigned(blocks - 1), AES::CBC);
    unsigned char last[16];
    // Undoes CBC by hand for the last block: decipher, then XOR with the preceding cipher block.
    c.aes.DecryptBlock(lastCipher, last);
    for (int k = 0; k < 16; ++k)
        last[k] ^= prevCipher[k];
    // Only the unpadded part is copied, 4 bytes for a pad of 12, so dst needs room for the plain
    // length alone.
    std::memcpy(dst + (blocks - 1) * 16, last, size_t(16 - pad));
    *outLen = plain;
    return 0;
}

QString payloadKeyFilePath(const QString& settingPath)
{
    const QByteArray env = qgetenv("BREVONIX_PAYLOAD_KEY_FILE");
    if (!env.isEmpty())
        return QString::fromLocal8Bit(env);
    return settingPath;
}

bool loadPayloadKeyFile(const QString& settingPath, QString* error)
{
    auto refuse = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    const QString path = payloadKeyFilePath(settingPath);
    if (path.isEmpty())
        return refuse(QStringLiteral("no payload key file is configured"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refuse(QStringLiteral("cannot read the payload key file %1: %2").arg(path, file.errorString()));
    // Read one byte more than the longest valid file so a long file is
    // refused without loading it all.
    QByteArray bytes = file.read(kPayloadKeyBytes + 2);
    // Only a 33-byte file loses its newline; a 32-byte key that happens to end in that byte stays
    // whole.
    if (bytes.size() == kPayloadKeyBytes + 1 && bytes.endsWith('\n'))
        bytes.chop(1);
    if (bytes.size() != kPayloadKeyBytes) {
        // A file of the wrong length may still hold key material, so it is wiped too.
        wipe(bytes.data(), size_t(bytes.size()));
        return refuse(QStringLiteral("the payload key file %1 must hold exactly %2 bytes").arg(path).arg(kPayloadKeyBytes));
    }
    // Reached only after all checks, which is why a failed load leaves an earlier key in place.
    setPayloadKey(reinterpret_cast<const unsigned char*>(bytes.constData()));
    wipe(bytes.data(), size_t(bytes.size()));
    return true;
}
