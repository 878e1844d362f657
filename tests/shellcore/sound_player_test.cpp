// Alert sounds through Qt Multimedia: where a name is looked up, a sound that
// plays, one that cannot be loaded, and a request from another thread.

#include "Helper.h"
#include "SoundEffectPlayer.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

namespace {
// 0.2 s of a quiet 440 Hz tone, 16-bit mono at 16 kHz.
void writeWav(const QString &path)
{
    const int samples = 3200;
    QByteArray pcm;
    QDataStream pcmOut(&pcm, QIODevice::WriteOnly);
    pcmOut.setByteOrder(QDataStream::LittleEndian);
    for (int i = 0; i < samples; ++i)
        pcmOut << qint16((i / 18) % 2 ? 2000 : -2000);
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QDataStream out(&f);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    out << quint32(36 + pcm.size());
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << quint16(1) << quint32(16000) << quint32(32000) << quint16(2) << quint16(16);
    out.writeRawData("data", 4);
    out << quint32(pcm.size());
    out.writeRawData(pcm.constData(), pcm.size());
}
} // namespace

class SoundPlayerTest : public QObject
{
    Q_OBJECT
private slots:
    void namesAreLookedUpAsTheProgramExpects()
    {
        QCOMPARE(SoundEffectPlayer::locate(QStringLiteral("/abs/ring.wav")), QUrl::fromLocalFile("/abs/ring.wav"));
        QCOMPARE(SoundEffectPlayer::locate(QStringLiteral("sounds/ring.wav")),
                 QUrl::fromLocalFile(QCoreApplication::applicationDirPath() + QStringLiteral("/sounds/ring.wav")));
    }

    void aSoundPlaysAndAMissingOneIsReported()
    {
        QTemporaryDir dir;
        const QString wav = dir.filePath(QStringLiteral("tone.wav"));
        writeWav(wav);
        SoundEffectPlayer player;
        SoundPlayer *previous = setSoundPlayer(&player);
        QSignalSpy started(&player, &SoundEffectPlayer::started);
        QSignalSpy failed(&player, &SoundEffectPlayer::failed);

        play_sound(wav);
        QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, 5000);

        MyPlaySound(QStringLiteral("no-such-sound.wav"));
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.first().first().toString(), QStringLiteral("sounds/no-such-sound.wav"));

        // From another thread the sound starts on the player's thread.
        std::thread other([&] { play_sound(wav); });
        other.join();
        QTRY_COMPARE_WITH_TIMEOUT(started.count(), 2, 5000);
        setSoundPlayer(previous);
    }
};

QTEST_GUILESS_MAIN(SoundPlayerTest)
#include "sound_player_test.moc"
