#pragma once
// The hostile member's messages: every message type, with payloads cut from
// the fuzzers' corpora and mutated, and lengths, words and type bytes that
// may or may not fit them. On the server link they keep what the server
// checks before it relays (the sender's id where the type carries it, the
// sender's name first where the type names it, an exact length field), so
// they reach the clients; on a direct link nothing is kept.

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace swarm {

struct Message {
    uint8_t type = 0;
    uint8_t typeBytes[3] = {0, 0, 0};
    uint32_t word4 = 0, word8 = 0;
    uint8_t channel = 4;
    std::vector<uint8_t> payload;
};

class Mutator
{
public:
    explicit Mutator(uint32_t seed) : m_rng(seed) {}

    // Takes every regular file of the folder and its subfolders (up to 64 KiB
    // of each); returns how many.
    size_t load(const std::string &folder);
    size_t samples() const { return m_samples.size(); }

    // Types never sent (for instance the ones a member may legitimately use
    // to end the others' conference).
    std::set<int> skip;
    // Part of every file name sent, so that a test can look for escapes.
    std::string mark = "hostile";

    // `names`: the conference names of the others, which payloads may name.
    Message next(uint32_t ownId, const std::string &ownName, const std::vector<uint32_t> &others,
                 const std::vector<std::string> &names, bool viaServer);

private:
    uint32_t pick(uint32_t n) { return n ? m_rng() % n : 0; }
    bool chance(int percent) { return int(m_rng() % 100) < percent; }
    std::vector<uint8_t> slice(size_t most);
    void mutate(std::vector<uint8_t> &bytes);

    std::mt19937 m_rng;
    std::vector<std::vector<uint8_t>> m_samples;
};

} // namespace swarm
