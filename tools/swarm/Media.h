#pragma once
// What the swarm's members send, coded once before the run: a looped camera
// stream (the generated pictures, each carrying its loop position as the
// picture number, coded by the Vexa encoder as a camera session codes them and
// cut into RTP payload units) and looped Speex wideband speech.

#include <cstdint>
#include <vector>

namespace swarm {

struct VideoUnit {
    uint8_t type = 40;     // 40, 47, 48 by temporal level
    bool sps = false;      // begins with a sequence parameter set
    bool base = true;      // temporal level 0: counted in the sequence number
    std::vector<uint8_t> payload;
};

struct CodedPicture {
    std::vector<VideoUnit> units;
    int bytes = 0;
};

struct VideoLoop {
    int width = 0, height = 0;
    double kbps = 0;       // what the loop carries at its frame rate
    int qp = 0;
    std::vector<CodedPicture> pictures; // picture 0 is an IDR picture with parameter sets
};

// Codes `count` pictures at about `kbps` (the quantiser is searched over whole
// loops); empty pictures when the encoder refuses the size.
VideoLoop codeVideoLoop(int width, int height, double fps, double kbps, int count);

// `count` speech packets (two 320-sample frames each) of a voiced test signal.
std::vector<std::vector<uint8_t>> codeSpeechLoop(int count, int quality);

} // namespace swarm
