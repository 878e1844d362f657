/*
 * Builds randomised conference messages for exercising the members that receive them.
 * Mutator::load fills a pool of sample payloads, and Mutator::next draws a type and channel, cuts
 * and alters a piece of a sample, and then sets the words that go with the finished payload. Every
 * random choice comes from the one seeded generator, so the same seed, samples in the same order
 * and arguments repeat a run, and adding or moving a single draw changes all that follows.
 */
#include "Hostile.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace swarm {

namespace {

// Every type of the catalogue, each as likely; others come now and then.
const uint8_t kTypes[] = {2,  3,  4,  5,  6,  7,  8,  10, 11, 13, 14, 15, 16, 17, 18, 19, 21, 22, 23, 24, 25, 27, 28,
                          29, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 50, 51, 52, 54,
                          128, 129, 130};

// Types whose first payload string the server wants to be the sender's name.
bool namesSender(uint8_t type)
{
    return type == 2 || type == 13 || type == 15 || type == 128 || type == 129;
}

// Types whose word 4 the server wants to be the sender's id.
bool senderWord4(uint8_t type)
{
    switch (type) {
    case 5: case 6: case 7: case 8: case 15: case 17: case 18: case 19: case 21: case 22: case 24: case 31: case 32:
    case 33: case 34: case 35: case 36: case 40: case 41: case 42: case 47: case 48: case 54: case 128: case 129:
    case 130:
        return true;
    default:
        return false;
    }
}

// Types without a case, such as 2 or 25, go to channel 4, which is also the default in Message.
uint8_t channelOf(uint8_t type)
{
    switch (type) {
    case 16: case 27: case 28: case 37: case 43: case 44: case 45: case 52: return 0;
    case 18: case 41: return 1;
    case 19: case 40: case 47: case 48: case 130: return 2;
    case 10: case 32: case 33: case 34: return 3;
    default: return 4;
    }
}

// The starting folder has depth 0, so folders up to four levels below it are read. stat follows
// symbolic links, and the depth limit is what ends a loop of them. Whatever cannot be opened is
// passed over silently.
void loadFolder(const std::string &folder, std::vector<std::vector<uint8_t>> &out, int depth)
{
    DIR *d = opendir(folder.c_str());
    if (!d)
        return;
    while (dirent *e = readdir(d)) {
        // Skips "." and "..", which would lead the recursion back into folders already read, and
        // hidden files with them.
        if (e->d_name[0] == '.')
            continue;
        const std::string path = folder + "/" + e->d_name;
        struct stat st {};
        if (stat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode) && depth < 4) {
            // The limit of 20000 counts the whole pool, including samples from earlier load calls.
            loadFolder(path, out, depth + 1);
        } else if (S_ISREG(st.st_mode) && st.st_size > 0 && out.size() < 20000) {
            FILE *f = std::fopen(path.c_str(), "rb");
            if (!f)
                continue;
            std::vector<uint8_t> bytes(size_t(std::min<off_t>(st.st_size, 65536)));
            // Keeps only the bytes really read. Empty results are dropped below, and slice relies
            // on each sample having at least one byte.
            bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
            std::fclose(f);
            if (!bytes.empty())
                out.push_back(std::move(bytes));
        }
    }
    closedir(d);
}

} // namespace

size_t Mutator::load(const std::string &folder)
{
    const size_t before = m_samples.size();
    loadFolder(folder, m_samples, 0);
    return m_samples.size() - before;
}

std::vector<uint8_t> Mutator::slice(size_t most)
{
    std::vector<uint8_t> out;
    // One slice in ten is deliberately empty; otherwise the wanted length is anything from 0 to
    // most, both included.
    const size_t n = pick(100) < 10 ? 0 : pick(uint32_t(most) + 1);
    if (m_samples.empty()) {
        for (size_t i = 0; i < n; ++i)
            out.push_back(uint8_t(m_rng()));
        return out;
    }
    const std::vector<uint8_t> &s = m_samples[pick(uint32_t(m_samples.size()))];
    const size_t from = pick(uint32_t(s.size()));
    // The end is held to the sample's, so the slice may be shorter than n: from 90 in a sample of
    // 100 bytes with n = 50, the last 10 bytes are taken.
    out.assign(s.begin() + long(from), s.begin() + long(std::min(s.size(), from + n)));
    return out;
}

void Mutator::mutate(std::vector<uint8_t> &bytes)
{
    // Makes zero to eight changes, which may hit the same byte more than once.
    const int flips = int(pick(9));
    for (int i = 0; i < flips && !bytes.empty(); ++i) {
        uint8_t &b = bytes[pick(uint32_t(bytes.size()))];
        switch (pick(4)) {
        case 0: b ^= uint8_t(1u << pick(8)); break;
        case 1: b = uint8_t(m_rng()); break;
        case 2: b = 0; break;
        default: b = 0xFF; break;
        }
    }
    // One payload in ten is cut to a random length between 0 and its present one; it never grows
    // here.
    if (chance(10))
        bytes.resize(pick(uint32_t(bytes.size()) + 1));
}

// The order of steps matters: later ones replace or prefix the body, so the length is taken only
// once the payload is final.
Message Mutator::next(uint32_t ownId, const std::string &ownName, const std::vector<uint32_t> &others,
                      const std::vector<std::string> &names, bool viaServer)
{
    Message m;
    // Draws again until the type is not in skip, so skip must leave at least one type that can be
    // drawn.
    do
        m.type = chance(92) ? kTypes[pick(sizeof kTypes)] : uint8_t(m_rng());
    while (skip.count(m.type));
    m.channel = chance(90) ? channelOf(m.type) : uint8_t(pick(5));
    // Relay frames to two members leave 1,976 plain message bytes; peer frames 1,984.
    std::vector<uint8_t> body = slice(viaServer ? 1900 : 1972);
    mutate(body);
    if (m.type == 32 && chance(30)) {
        // A file whose name tries to leave the receive folder.
        static const char *const names[] = {"../%s-up.bin", "../../%s-up2.bin", "/tmp/%s-abs.bin", "..\\%s-back.bin",
                                            "sub/../../%s-mid.bin", "%s/../x.bin", "", ".", ".."};
        char name[128];
        std::snprintf(name, sizeof name, names[pick(sizeof names / sizeof names[0])], mark.c_str());
        // The old body is dropped: the name follows one random byte, one from 0 to 3 and two
        // zeros, and keeps its terminator.
        body.assign(4, 0);
        body[0] = uint8_t(m_rng());
        body[1] = uint8_t(pick(4));
        body.insert(body.end(), name, name + std::strlen(name) + 1);
    }
    if (!names.empty() && chance(15)) {
        // Someone else's name, as a member entry, leave or invitation would carry it.
        const std::string &other = names[pick(uint32_t(names.size()))];
        body.assign(other.begin(), other.end());
        body.push_back(0);
    }
    if (namesSender(m.type) && (viaServer || chance(50))) {
        std::vector<uint8_t> named(ownName.begin(), ownName.end());
        named.push_back(0);
        // The name goes in front of whatever body was chosen above, and the limit then cuts the
        // tail, not the name.
        body.insert(body.begin(), named.begin(), named.end());
        if (body.size() > 1900)
            body.resize(1900);
    }
    m.payload = std::move(body);
    const uint32_t len = uint32_t(m.payload.size());
    const uint32_t anyone = others.empty() ? uint32_t(m_rng()) : others[pick(uint32_t(others.size()))];
    if (viaServer && senderWord4(m.type))
        m.word4 = ownId;
    else
        m.word4 = chance(40) ? ownId : chance(50) ? anyone : chance(50) ? pick(8) : uint32_t(m_rng());
    // The low 12 bits are left free for the length; the upper 20 are noise.
    const uint32_t high = uint32_t(m_rng()) & 0xFFFFF000u;
    if (chance(10))
        m.word8 = chance(50) ? pick(8) : anyone; // small codes, or an id where a type wants one
    else if (viaServer || chance(50))
        m.word8 = (len & 0xFFF) | (chance(70) ? high : 0);
    else
        m.word8 = chance(50) ? uint32_t(m_rng()) : ((len + pick(40) - 20) & 0xFFF) | high;
    if (m.type == 130 || chance(10)) {
        m.typeBytes[0] = uint8_t(m_rng());
        m.typeBytes[1] = uint8_t(chance(80) ? 1 : m_rng());
        m.typeBytes[2] = uint8_t(chance(90) ? 0 : m_rng());
    }
    return m;
}

} // namespace swarm
