/*
 * Checks the payload cipher against a reference made here with OpenSSL, then with damaged input,
 * without a key, with key files and from several threads. A cipher text is a row of 16-byte blocks
 * followed by one unencrypted byte that says how many padding bytes, 0 to 15, the last block
 * holds. The key is shared by the whole process: the fixture installs it before each test and
 * clears it afterwards, and tests that load or clear keys change it for every later call.
 */
#include "PayloadCipher.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Listed as characters because the key is exactly 32 bytes, with no room for a string's closing
// zero.
const unsigned char kTestKey[32] = {'b', 'r', 'e', 'v', 'o', 'n', 'i', 'x', '-', 't', 'e', 's', 't', '-', 'k', 'e',
                                    'y', '-', 'n', 'o', 't', '-', 'f', 'o', 'r', '-', 'u', 's', 'e', '!', '!', '!'};

class PayloadCipher : public testing::Test
{
protected:
    void SetUp() override
    {
        // A variable set in the shell that runs the tests would otherwise win over the paths they
        // pass.
        qunsetenv("BREVONIX_PAYLOAD_KEY_FILE");
        setPayloadKey(kTestKey);
    }
    void TearDown() override { clearPayloadKey(); }

    // The counter gives each file a new name, so files written earlier in a test keep their
    // content.
    QString writeKeyFile(const QByteArray& bytes)
    {
        const QString path = dir.filePath(QStringLiteral("key%1").arg(++files));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }

    QTemporaryDir dir;
    int files = 0;
};

// AES-256-CBC, zero IV, no padding, over the zero-padded input, then the pad byte.
Bytes opensslPayload(const Bytes& plain)
{
    // The outer remainder turns 16 into 0, so a full block gets no padding: 5 bytes give 11, 16
    // give 0.
    const int pad = (16 - int(plain.size()) % 16) % 16;
    Bytes padded(plain);
    padded.resize(plain.size() + size_t(pad), 0);
    const unsigned char iv[16] = {};
    // EVP may write up to a block more than it was given, hence the spare 16 bytes.
    Bytes out(padded.size() + 16);
    int n = 0, tail = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, kTestKey, iv);
    // With its own padding on, OpenSSL would add a whole block to input that already fills its
    // blocks, and the lengths would no longer match. With it off, the input must be a multiple of
    // 16, which the zeros above ensure.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &n, padded.data(), int(padded.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &tail);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(size_t(n + tail));
    out.push_back(static_cast<unsigned char>(pad));
    return out;
}

} // namespace

TEST_F(PayloadCipher, EqualsOpenSslAndRoundTripsForLengths1To2000)
{
    std::mt19937 rng(120);
    for (int len = 1; len <= 2000; ++len) {
        Bytes plain(static_cast<size_t>(len));
        for (auto& b : plain) b = static_cast<unsigned char>(rng());
        Bytes cipher(size_t(encryptedLength(len)));
        int outLen = -1;
        ASSERT_EQ(0, encrypt_data(plain.data(), len, cipher.data(), &outLen, int(cipher.size()))) << len;
        // Whole blocks plus the pad byte: 17 bytes take two blocks, so 33.
        ASSERT_EQ(16 * ((len + 15) / 16) + 1, outLen);
        ASSERT_EQ(opensslPayload(plain), cipher) << len;

        Bytes back(plain.size());
        // outLen goes in by value as the input length and comes back as the plain length. The
        // destination has no room for padding, so the last block must be cut before it is stored.
        ASSERT_EQ(0, decrypt_data(cipher.data(), outLen, back.data(), &outLen, int(back.size()))) << len;
        ASSERT_EQ(len, outLen);
        ASSERT_EQ(plain, back) << len;
    }
}

TEST_F(PayloadCipher, PadByteAndInPlaceUse)
{
    // 5 bytes -> 16 + pad 11; 16 -> 16 + pad 0; 17 -> 32 + pad 15.
    for (auto [len, total, pad] : {std::tuple{5, 17, 11}, {16, 17, 0}, {17, 33, 15}}) {
        // Source and destination are the same buffer, so the plain bytes are copied out first for
        // the comparison at the end.
        Bytes buf(64, 0x5A);
        Bytes plain(buf.begin(), buf.begin() + len);
        int outLen = 0;
        ASSERT_EQ(0, encrypt_data(buf.data(), len, buf.data(), &outLen, int(buf.size())));
        EXPECT_EQ(total, outLen);
        EXPECT_EQ(pad, buf[size_t(total - 1)]);
        ASSERT_EQ(0, decrypt_data(buf.data(), outLen, buf.data(), &outLen, int(buf.size())));
        EXPECT_EQ(len, outLen);
        EXPECT_EQ(plain, Bytes(buf.begin(), buf.begin() + len));
    }
}

TEST_F(PayloadCipher, MalformedAndOversizedInputsAreRefusedWithoutOverreading)
{
    // A valid 2-block cipher text of a 20-byte payload, to cut and alter.
    Bytes plain(20, 0x11);
    // 20 bytes fill two blocks with 12 bytes of padding, and the pad byte makes 33.
    Bytes good(33);
    int n = 0;
    ASSERT_EQ(0, encrypt_data(plain.data(), 20, good.data(), &n, 33));

    // Cuts the good text to len, or extends it with zeros, then overwrites the last byte with the
    // pad. Length 0 skips that, as an empty vector has no last byte.
    auto withPad = [&](size_t len, unsigned char pad) {
        Bytes b(good.begin(), good.begin() + std::min(len, good.size()));
        b.resize(len, 0);
        if (len)
            b.back() = pad;
        return b;
    };
    // The inputs stay valid except for the fault named: the one a byte too long still ends in the
    // right pad 12, and the last is the good text with room for 19 of its 20 bytes.
    const struct { const char* what; Bytes input; int capacity; } cases[] = {
        {"empty", {}, 100},
        {"pad byte alone", withPad(1, 0), 100},
        {"one block without pad byte", withPad(16, 0), 100},
        {"pad 16", withPad(17, 16), 100},
        {"pad 255", withPad(33, 255), 100},
        {"truncated", Bytes(good.begin(), good.end() - 5), 100},
        {"one byte too long", withPad(34, 12), 100},
        {"result larger than the buffer", good, 19},
    };
    for (const auto& c : cases) {
        // Exact-size heap copies so ASan sees any read past the input or
        // write past the output.
        std::unique_ptr<unsigned char[]> in(new unsigned char[c.input.size() + 1]);
        std::copy(c.input.begin(), c.input.end(), in.get());
        std::unique_ptr<unsigned char[]> out(new unsigned char[size_t(c.capacity)]);
        // A value that no refusal should leave behind, so the 0 below must have been written by
        // the call.
        int outLen = 77;
        EXPECT_EQ(-1, decrypt_data(in.get(), int(c.input.size()), out.get(), &outLen, c.capacity)) << c.what;
        EXPECT_EQ(0, outLen) << c.what;
    }

    // The exact capacity is enough, though the last block is cut by the pad.
    std::unique_ptr<unsigned char[]> exact(new unsigned char[20]);
    EXPECT_EQ(0, decrypt_data(good.data(), 33, exact.get(), &n, 20));
    EXPECT_EQ(20, n);
    EXPECT_EQ(plain, Bytes(exact.get(), exact.get() + 20));

    // Encrypting refuses an empty input and a too small destination.
    Bytes out(32);
    EXPECT_EQ(-1, encrypt_data(plain.data(), 0, out.data(), &n, 32));
    // 20 bytes need 33, so this destination is one byte short.
    EXPECT_EQ(-1, encrypt_data(plain.data(), 20, out.data(), &n, 32));
}

TEST_F(PayloadCipher, WithoutAKeyBothDirectionsFail)
{
    clearPayloadKey();
    EXPECT_FALSE(payloadKeyInstalled());
    Bytes buf(33, 1);
    int n = 0;
    EXPECT_EQ(-1, encrypt_data(buf.data(), 16, buf.data(), &n, 33));
    // Makes the 17 bytes a well-formed input, one block with pad 0, so that the missing key is the
    // reason for the refusal.
    buf[16] = 0;
    EXPECT_EQ(-1, decrypt_data(buf.data(), 17, buf.data(), &n, 33));
}

TEST_F(PayloadCipher, KeyFileIsValidatedAndTheEnvironmentOverridesTheSetting)
{
    const QByteArray key(reinterpret_cast<const char*>(kTestKey), 32);
    // One newline at the end is forgiven, as editors add it. Any other 33rd byte is refused, and
    // so is a second newline.
    const struct { const char* what; QByteArray bytes; bool ok; } cases[] = {
        {"32 bytes", key, true},
        {"32 bytes and a newline", key + "\n", true},
        {"31 bytes", key.left(31), false},
        {"33 bytes", key + "x", false},
        {"two newlines", key + "\n\n", false},
        {"empty", QByteArray(), false},
        {"a newline alone", QByteArray("\n"), false},
    };
    for (const auto& c : cases) {
        // Without this a key from the round before would make a failed load look installed.
        clearPayloadKey();
        QString error;
        EXPECT_EQ(c.ok, loadPayloadKeyFile(writeKeyFile(c.bytes), &error)) << c.what;
        EXPECT_EQ(c.ok, payloadKeyInstalled()) << c.what;
        // The error text stays empty exactly when the load succeeds.
        EXPECT_EQ(c.ok, error.isEmpty()) << c.what << ": " << error.toStdString();
        EXPECT_FALSE(error.contains(QString::fromLatin1(key.left(8)))) << "the key must never be shown";
    }

    clearPayloadKey();
    QString error;
    EXPECT_FALSE(loadPayloadKeyFile(dir.filePath("missing"), &error));
    EXPECT_TRUE(error.contains("missing"));
    EXPECT_FALSE(loadPayloadKeyFile(QString(), &error));
    EXPECT_FALSE(payloadKeyInstalled());

    // The variable wins over the setting, and a loaded key is the key used.
    const QString good = writeKeyFile(key);
    qputenv("BREVONIX_PAYLOAD_KEY_FILE", QFile::encodeName(good));
    EXPECT_EQ(good, payloadKeyFilePath(dir.filePath("missing")));
    // Can succeed only through the variable, since the path passed does not exist.
    EXPECT_TRUE(loadPayloadKeyFile(dir.filePath("missing"), &error));
    // Has to go before the check of the bad file, which would otherwise load the good one again.
    qunsetenv("BREVONIX_PAYLOAD_KEY_FILE");
    Bytes plain(40, 3), cipher(49);
    int n = 0;
    ASSERT_EQ(0, encrypt_data(plain.data(), 40, cipher.data(), &n, 49));
    // The reference uses kTestKey directly, so equality proves that the key from the file is in
    // use.
    EXPECT_EQ(opensslPayload(plain), cipher);

    // A bad file leaves the installed key in place.
    EXPECT_FALSE(loadPayloadKeyFile(writeKeyFile("short"), &error));
    EXPECT_TRUE(payloadKeyInstalled());
}

// Four threads encrypt and decrypt with the one shared key, each on its own buffers.
TEST_F(PayloadCipher, ConcurrentSendersAndReceiversGetCorrectResults)
{
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while the threads start; failures is
        // shared and therefore atomic.
        threads.emplace_back([t, &failures] {
            // A seed for each thread gives them different but repeatable data.
            std::mt19937 rng{static_cast<unsigned>(t)};
            for (int i = 0; i < 300; ++i) {
                int len = 1 + int(rng() % 300);
                Bytes plain(static_cast<size_t>(len));
                for (auto& b : plain) b = static_cast<unsigned char>(rng());
                Bytes c(static_cast<size_t>(encryptedLength(len))), p(static_cast<size_t>(len));
                int n = 0, m = 0;
                if (encrypt_data(plain.data(), len, c.data(), &n, int(c.size())) != 0 ||
                    decrypt_data(c.data(), n, p.data(), &m, len) != 0 || m != len || p != plain)
                    ++failures;
            }
        });
    }
    // The threads must end before the count is read and before TearDown() clears the key they use.
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(0, failures.load());
}
