/*
 * Builds a JSON object as text, member by member, and writes finished lines to a log. The text
 * starts with an open brace, and each adder first goes through key(), which sets the comma and the
 * quoted name. The closing brace is added only to the copy that text() returns, so a line that was
 * already written can still be extended.
 */
#include "jsonlog.h"

namespace confserver {

void JsonLine::key(std::string_view k)
{
    // A size of 1 is the lone opening brace, so the first member gets no comma.
    if (body_.size() > 1)
        body_ += ',';
    body_ += '"';
    body_ += k;
    body_ += "\":";
}

JsonLine &JsonLine::num(std::string_view k, int64_t v)
{
    key(k);
    body_ += std::to_string(v);
    return *this;
}

JsonLine &JsonLine::unum(std::string_view k, uint64_t v)
{
    key(k);
    body_ += std::to_string(v);
    return *this;
}

JsonLine &JsonLine::str(std::string_view k, std::string_view v)
{
    key(k);
    body_ += '"';
    for (unsigned char c : v) {
        if (c == '"' || c == '\\') {
            body_ += '\\';
            body_ += char(c);
        } else if (c < 0x20 || c >= 0x7F) {
            // Names arrive from the network; keep every line plain ASCII.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            body_ += buf;
        } else {
            body_ += char(c);
        }
    }
    body_ += '"';
    return *this;
}

JsonLine &JsonLine::boolean(std::string_view k, bool v)
{
    key(k);
    body_ += v ? "true" : "false";
    return *this;
}

JsonLine &JsonLine::null(std::string_view k)
{
    key(k);
    body_ += "null";
    return *this;
}

JsonLine &JsonLine::ids(std::string_view k, const std::vector<uint32_t> &v)
{
    key(k);
    body_ += '[';
    for (size_t i = 0; i < v.size(); ++i) {
        if (i)
            body_ += ',';
        body_ += std::to_string(v[i]);
    }
    body_ += ']';
    return *this;
}

bool JsonLog::open(const std::string &path)
{
    if (path.empty() || path == "-") {
        file_ = stdout;
        return true;
    }
    FILE *f = std::fopen(path.c_str(), "a");
    if (!f)
        return false;
    // file_ changes only on success, so after a failed open it still points to the previous
    // stream.
    file_ = f;
    return true;
}

void JsonLog::write(const JsonLine &line)
{
    std::string t = line.text();
    t += '\n';
    std::fwrite(t.data(), 1, t.size(), file_);
    std::fflush(file_);
}

} // namespace confserver
