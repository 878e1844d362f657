#pragma once
// The command language of the headless client: one command a line, words
// split at blanks, a word in double quotes may hold blanks ("Ann Lee/ann@x").

#include <string>
#include <vector>

namespace brevo {

class HeadlessFront;

// Splits a command line into words; false for an unterminated quote.
bool splitWords(const std::string &line, std::vector<std::string> *words);

// Runs one command on the GUI thread. Returns false for an unknown command or
// wrong arguments (after printing "error ...").
bool runCommand(HeadlessFront &front, const std::vector<std::string> &words);

// Commands the input thread runs itself, since they wait: "wait TEXT [MS]"
// and "sleep MS". True when `words` was one of them; *failed on a time-out.
bool runWaitCommand(const std::vector<std::string> &words, bool *failed);

} // namespace brevo
