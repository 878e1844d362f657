/*
 * Splits a command line into words in one pass from left to right, with one branch for quoted
 * words and one for bare words.
 */
#include "control.h"

namespace confserver {

bool splitCommand(std::string_view line, std::vector<std::string> &words, std::string &error)
{
    words.clear();
    size_t i = 0;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (i < line.size()) {
        while (i < line.size() && blank(line[i]))
            ++i;
        if (i == line.size())
            break;
        std::string word;
        // A quote opens a quoted word only at the start of a word; inside a bare word it is an
        // ordinary character. An empty pair of quotes gives an empty word.
        if (line[i] == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char c = line[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                // A backslash before any other character stays in the word.
                if (c == '\\' && i < line.size() && (line[i] == '"' || line[i] == '\\'))
                    c = line[i++];
                word += c;
            }
            if (!closed) {
                error = "unterminated quote";
                return false;
            }
        } else {
            while (i < line.size() && !blank(line[i]))
                word += line[i++];
        }
        words.push_back(std::move(word));
    }
    return true;
}

} // namespace confserver
