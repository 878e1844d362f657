#pragma once
// The camera session's quantiser control: after each coded picture it moves
// the quantiser by how far the picture and the running average since the
// last intra picture are from the bytes a picture the bit rate allows, and
// keeps it between kMinQp and the "Quality" setting.

#include <cstdint>

class QuantiserControl
{
public:
    static constexpr float kPicturesPerSecond = 30.0f;
    static constexpr float kUnlimitedKbps = 1400.0f; // a rate of 0 codes at this
    static constexpr int kStartQp = 34;
    static constexpr int kMinQp = 22;
    static constexpr int kMaxSliceBytes = 960;        // every NAL unit fits one packet

    // Starts at kStartQp with the target of `kbps`.
    explicit QuantiserControl(float kbps);

    // A new bit rate (0: not limited): a new target, and the control starts
    // again from the quantiser in force.
    void setRate(float kbps);
    // The encoder was made anew: the next picture is coded at `qp`; the
    // control goes on from where it was.
    void restartAt(int qp) { m_qp = qp; }
    // A picture of `bytes` was coded (`intra` as the encoder says); the
    // quantiser of the next one, at most `quality` (but never below kMinQp).
    int afterPicture(int bytes, bool intra, int quality);

    int qp() const { return m_qp; }
    // Bytes a picture the rate allows, and the slice budget that follows.
    int bytesPerPicture() const { return m_target; }
    int sliceBudget() const { return m_sliceBudget; }

private:
    int m_qp = kStartQp;
    int m_level = kStartQp;   // the control value the steps move
    int m_pictures = 0;       // since the last intra picture (or rate change)
    int64_t m_bytes = 0;      // their sum
    int m_target = 0;
    int m_sliceBudget = 0;
};
