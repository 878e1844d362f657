#pragma once
// One JSON object per line, flushed at once, so tests can follow the server
// while it runs.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace confserver {

class JsonLine {
public:
    JsonLine &num(std::string_view key, int64_t v);
    JsonLine &unum(std::string_view key, uint64_t v);
    JsonLine &str(std::string_view key, std::string_view v);
    JsonLine &boolean(std::string_view key, bool v);
    JsonLine &null(std::string_view key);
    JsonLine &ids(std::string_view key, const std::vector<uint32_t> &v);
    std::string text() const { return body_ + "}"; }

private:
    void key(std::string_view k);
    std::string body_ = "{";
};

class JsonLog {
public:
    // stdout when the path is empty; false when the file cannot be opened.
    bool open(const std::string &path);
    void write(const JsonLine &line);
    bool toStdout() const { return file_ == stdout; }

private:
    FILE *file_ = stdout;
};

} // namespace confserver
