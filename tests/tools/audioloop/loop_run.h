/*
 * Lets a test judge the script by its exit code and the numbers it prints. The tests ask
 * havePulse() first, to skip on machines without PulseAudio.
 */
#pragma once
// Runs tools/audioloop/audioloop.sh with the given options and collects its
// "name value" lines.

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace audioloop_test {

struct LoopRun {
    int exitCode = -1;
    std::string output;
    std::map<std::string, double> figures;
};

inline LoopRun audioloop(const std::string &args)
{
    LoopRun r;
    const std::string cmd = std::string("bash ") + BREVONIX_SOURCE_DIR + "/tools/audioloop/audioloop.sh --build "
                            + BREVONIX_BINARY_DIR + " " + args + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p))
        r.output += buf;
    const int status = pclose(p);
    // A shell ended by a signal has no exit code and gives -1, as a failed popen does.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream lines(r.output);
    std::string name;
    double value;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream l(line);
        // "latency_ms 85.5" is stored, "no PulseAudio" is not, and a repeated name keeps its last
        // value.
        if (l >> name >> value)
            r.figures[name] = value;
    }
    return r;
}

inline bool havePulse()
{
    return std::system("command -v pulseaudio >/dev/null 2>&1") == 0;
}

} // namespace audioloop_test
