#pragma once
// The command channel: one command a line, words split at blanks, a word
// in double quotes may hold blanks ("Ann Lee/ann@example.org"); inside
// quotes a backslash takes the next quote or backslash as it is.

#include <string>
#include <string_view>
#include <vector>

namespace confserver {

// False (with `error`) for an unterminated quote.
bool splitCommand(std::string_view line, std::vector<std::string> &words, std::string &error);

} // namespace confserver
