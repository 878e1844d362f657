// audioloop-breakdown: the mouth-to-ear latency split into the audio path's
// stages, from the timing traces of the sending and the receiving process
// (hubloop --trace, brevoclient --audio-trace; one file when one process
// both sends and hears) and the total the recording showed.
//
//   audioloop-breakdown --total MS SENDER.trace [RECEIVER.trace]
#include "tools/audioloop/breakdown.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: audioloop-breakdown --total MS SENDER.trace [RECEIVER.trace]\n");
    return 2;
}

bool load(const std::string &path, std::vector<audiotrace::Record> &out)
{
    std::ifstream f(path);
    if (!f)
        return false;
    out = audioloop::parseTrace(std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>()));
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    double total = -1;
    std::string paths[2];
    int n = 0;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--total") && i + 1 < argc)
            total = std::atof(argv[++i]);
        else if (argv[i][0] != '-' && n < 2)
            paths[n++] = argv[i];
        else
            return usage();
    }
    if (n == 0 || total < 0)
        return usage();
    std::vector<audiotrace::Record> sender, receiver;
    if (!load(paths[0], sender) || (n == 2 && !load(paths[1], receiver))) {
        std::fprintf(stderr, "audioloop-breakdown: cannot read the traces\n");
        return 2;
    }
    const audioloop::Breakdown b = audioloop::breakDown(sender, n == 2 ? receiver : sender, total);
    std::printf("%s", audioloop::describe(b).c_str());
    return b.ok ? 0 : 1;
}
