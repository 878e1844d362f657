// Fixtures for the audio tests: reference files, generated speech, and a
// scratch folder for exchanging files with external tools.
#pragma once

#include <string>
#include <vector>

namespace audiotest {

std::vector<short> read_s16(const std::string& path);
std::vector<unsigned char> read_bytes(const std::string& path);
void write_bytes(const std::string& path, const void* data, size_t size);

// Runs a shell command; true on exit status 0.
bool run(const std::string& command);

// A temporary folder removed with the object.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Speech from espeak-ng, resampled to 16 kHz mono; empty when espeak-ng fails.
std::vector<short> espeak_speech(const std::string& text);

// Mean power (sum of squares / n) of n samples.
double power(const short* s, size_t n);

}  // namespace audiotest
