/*
 * Reads text files of named number lists and turns them into quantiser weights or rounding
 * offsets. Both loaders fetch the text, split it with Tokenise and give the tokens to ParseItems,
 * which finds each destination through a lookup function, so the two kinds of file share one
 * grammar. They differ on a fault: Init_QMatrix keeps the items before it and has PatchMatrix
 * repair the enabled lists, while Init_QOffsetMatrix drops the whole reading and returns -1.
 */
#include "qmatrix_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "parset_enc.h"
#include "scan_tables.h"

namespace vexa {

// The order is relied on elsewhere: indexes below 6 are 4x4 lists, and from 6 on intra and inter
// alternate, which DefaultList tells apart by parity.
const char *const kMatrixKeys[kMatrixLists] = {
    "INTRA4X4_LUMA", "INTRA4X4_CHROMAU", "INTRA4X4_CHROMAV", "INTER4X4_LUMA",    "INTER4X4_CHROMAU", "INTER4X4_CHROMAV",
    "INTRA8X8_LUMA", "INTER8X8_LUMA",    "INTRA8X8_CHROMAU", "INTER8X8_CHROMAU", "INTRA8X8_CHROMAV", "INTER8X8_CHROMAV"};

// A key's position is its index in o4x4, and CalculateOffsetParam picks lists by fixed position:
// 0, 3 and 6 start the intra lists of I, P and B, 9 and 12 the inter lists of P and B.
const char *const kOffset4x4Keys[kOffsetLists] = {
    "INTRA4X4_LUMA_INTRA",    "INTRA4X4_CHROMAU_INTRA",  "INTRA4X4_CHROMAV_INTRA",  "INTRA4X4_LUMA_INTERP",
    "INTRA4X4_CHROMAU_INTERP", "INTRA4X4_CHROMAV_INTERP", "INTRA4X4_LUMA_INTERB",    "INTRA4X4_CHROMAU_INTERB",
    "INTRA4X4_CHROMAV_INTERB", "INTER4X4_LUMA_INTERP",    "INTER4X4_CHROMAU_INTERP", "INTER4X4_CHROMAV_INTERP",
    "INTER4X4_LUMA_INTERB",    "INTER4X4_CHROMAU_INTERB", "INTER4X4_CHROMAV_INTERB"};

// Unlike the 4x4 keys, these are grouped by component, five to each. INTER8X8_LUMA_INTERP is entry
// 3, so its chroma counterparts are entries 8 and 13.
const char *const kOffset8x8Keys[kOffsetLists] = {
    "INTRA8X8_LUMA_INTRA",     "INTRA8X8_LUMA_INTERP",    "INTRA8X8_LUMA_INTERB",    "INTER8X8_LUMA_INTERP",
    "INTER8X8_LUMA_INTERB",    "INTRA8X8_CHROMAU_INTRA",  "INTRA8X8_CHROMAU_INTERP", "INTRA8X8_CHROMAU_INTERB",
    "INTER8X8_CHROMAU_INTERP", "INTER8X8_CHROMAU_INTERB", "INTRA8X8_CHROMAV_INTRA",  "INTRA8X8_CHROMAV_INTERP",
    "INTRA8X8_CHROMAV_INTERB", "INTER8X8_CHROMAV_INTERP", "INTER8X8_CHROMAV_INTERB"};

namespace {

// Names and values quoted in messages are cut to this many characters so a
// message always fits its buffer with the rest of its text.
constexpr int kQuoteChars = 60;

void Note(const std::string &text, std::string *log) {
  std::fputs(text.c_str(), stdout);
  if (log) *log += text;
}

// Splits text into tokens; false when there are more than max_tokens.
bool Tokenise(const char *text, long length, int max_tokens, std::vector<std::string> *tokens) {
  tokens->clear();
  // Clearing in_token only marks the last token as finished; the next ordinary character then
  // opens a new one. in_quotes is tracked apart because quoted text may hold spaces, commas and
  // '#'.
  bool in_token = false, in_quotes = false;
  auto end_token = [&]() { in_token = false; };
  auto start_token = [&]() -> bool {
    // Tested before adding, so exactly max_tokens tokens are still accepted.
    if (static_cast<int>(tokens->size()) >= max_tokens) return false;
    tokens->emplace_back();
    in_token = true;
    return true;
  };
  for (long i = 0; i < length; ++i) {
    const char ch = text[i];
    // Dropped without ending the token, so files with CR LF line ends read the same as those with
    // LF alone.
    if (ch == '\r') continue;
    if (ch == '\n') {
      end_token();
      // An unclosed quote therefore affects no more than its own line.
      in_quotes = false;
      continue;
    }
    if (ch == '"') {
      end_token();
      in_quotes = !in_quotes;
      // The token starts at the quote itself, not at the first character after it, so an empty
      // pair of quotes still yields an empty token.
      if (in_quotes && !start_token()) return false;
      continue;
    }
    if (!in_quotes) {
      if (ch == ' ' || ch == '\t' || ch == ',') {
        end_token();
        continue;
      }
      // A comment may follow a value directly: 12#x gives the token 12. The skip stops just before
      // the line feed, which the main loop then handles as usual.
      if (ch == '#') {
        end_token();
        while (i + 1 < length && text[i + 1] != '\n') ++i;
        continue;
      }
    }
    // '=' is an ordinary character here, so it needs separators around it: A = 1 gives three
    // tokens, A=1 only one.
    if (!in_token && !start_token()) return false;
    tokens->back().push_back(ch);
  }
  return true;
}

// A decimal integer with an optional sign and nothing else; magnitudes
// beyond the int32 range saturate (they are out of every valid range).
bool ParseInt(const std::string &t, int32_t *value) {
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  // Rejects an empty token as well as a sign with no digits.
  if (i == t.size()) return false;
  int64_t v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    // Accumulation stops once v passes INT32_MAX, so v peaks at 21,474,836,479, well within 64
    // bits. Later characters are still checked to be digits.
    if (v <= INT32_MAX) v = 10 * v + (t[i] - '0');
  }
  // Clamping comes before the sign is applied, so the lowest result is -2,147,483,647 and the
  // negation cannot overflow.
  if (v > INT32_MAX) v = INT32_MAX;
  *value = static_cast<int32_t>(negative ? -v : v);
  return true;
}

// One list of a file: where its values go once checked.
struct ListSlot {
  // Number of values the item must have, 16 or 64; ParseItems collects them in a buffer of 64, so
  // a lookup must not return more.
  int size;
  int32_t *values32;  // matrix lists
  int16_t *values16;  // offset lists
  uint8_t *found;
};

using SlotLookup = bool (*)(const std::string &name, void *target, ListSlot *slot);

// Each item takes a name, '=' and slot.size values, so i advances by 18 for a 4x4 list and 66 for
// an 8x8 one. Nothing marks the end of an item: a surplus value is looked up as the next name and
// refused. A repeated name overwrites the earlier list, and an empty token list succeeds with
// nothing stored.
int ParseItems(const std::vector<std::string> &tok, SlotLookup lookup, void *target, bool offsets, char *msg) {
  size_t i = 0;
  while (i < tok.size()) {
    const std::string &name = tok[i];
    // Cleared for each item, because the lookups set only the pointers they use and the store step
    // tests the others for null.
    ListSlot slot{};
    if (!lookup(name, target, &slot)) {
      std::snprintf(msg, kConfigMessageSize, " Parsing error in config file: Parameter Name '%.*s' not recognized.",
                    kQuoteChars, name.c_str());
      return -1;
    }
    if (i + 1 >= tok.size() || tok[i + 1] != "=") {
      std::snprintf(msg, kConfigMessageSize, " Parsing error in config file: '=' expected as the second token in each item.");
      return -1;
    }
    // Cannot wrap, since the check above proved that token i + 1 exists. It counts all remaining
    // tokens, not just this item's, so a short list in mid-file passes here and fails below, when
    // the next name is parsed as a number.
    const size_t have = tok.size() - (i + 2);
    if (have < static_cast<size_t>(slot.size)) {
      std::snprintf(msg, kConfigMessageSize, " Parsing error in config file: %.*s has %d values, %d expected.",
                    kQuoteChars, name.c_str(), static_cast<int>(have), slot.size);
      return -1;
    }
    int32_t values[64];
    for (int k = 0; k < slot.size; ++k) {
      const std::string &t = tok[i + 2 + static_cast<size_t>(k)];
      if (!ParseInt(t, &values[k])) {
        std::snprintf(msg, kConfigMessageSize, " Parsing error: Expected numerical value for Parameter of %.*s, found '%.*s'.",
                      kQuoteChars, name.c_str(), kQuoteChars, t.c_str());
        return -1;
      }
      // Offsets are refused here, before they are narrowed to 16 bits. Matrix values pass whatever
      // their size, because PatchMatrix judges them later, list by list.
      if (offsets && (values[k] < 0 || values[k] > kOffsetValueMax)) {
        std::snprintf(msg, kConfigMessageSize, " Parsing error: offset %.*s of %.*s outside 0 to %d.", kQuoteChars,
                      t.c_str(), kQuoteChars, name.c_str(), kOffsetValueMax);
        return -1;
      }
    }
    // The whole item is stored only once every value of it has passed.
    for (int k = 0; k < slot.size; ++k) {
      if (slot.values32) slot.values32[k] = values[k];
      if (slot.values16) slot.values16[k] = static_cast<int16_t>(values[k]);
    }
    if (slot.found) *slot.found = 1;
    std::fputs(".", stdout);
    i += 2 + static_cast<size_t>(slot.size);
  }
  return 0;
}

// The key's index fixes both size and destination: INTER8X8_LUMA is 7, so its 64 values go to
// m8x8[1]. Names must match exactly, including case.
bool MatrixSlot(const std::string &name, void *target, ListSlot *slot) {
  auto *m = static_cast<qmatrix_file_t *>(target);
  for (int i = 0; i < kMatrixLists; ++i) {
    if (name != kMatrixKeys[i]) continue;
    slot->size = i < 6 ? 16 : 64;
    slot->values32 = i < 6 ? m->m4x4[i] : m->m8x8[i - 6];
    slot->found = &m->found[i];
    return true;
  }
  return false;
}

// Leaves slot->found null, as qoffset_file_t keeps no record of which lists were read.
bool OffsetSlot(const std::string &name, void *target, ListSlot *slot) {
  auto *o = static_cast<qoffset_file_t *>(target);
  for (int i = 0; i < kOffsetLists; ++i) {
    if (name == kOffset4x4Keys[i]) {
      slot->size = 16;
      slot->values16 = o->o4x4[i];
      return true;
    }
    if (name == kOffset8x8Keys[i]) {
      slot->size = 64;
      slot->values16 = o->o8x8[i];
      return true;
    }
  }
  return false;
}

const uint8_t *DefaultList(int i) {
  if (i < 6) return i < 3 ? quant_intra_default : quant_inter_default;
  return (i & 1) == 0 ? quant8_intra_default : quant8_inter_default;
}

}  // namespace

char *GetExtConfigFileContent(const char *path, char *msg, long *length) {
  *length = 0;
  const char *shown = path ? path : "(none)";
  // Binary mode keeps the size from ftell equal to the number of bytes fread can deliver, with no
  // line-end translation.
  std::FILE *f = path && *path ? std::fopen(path, "rb") : nullptr;
  if (!f) {
    std::snprintf(msg, kConfigMessageSize, "Cannot open configuration file %.200s.", shown);
    return nullptr;
  }
  // Stays -1 if the first seek fails, so that case and a failing ftell share the branch below.
  long size = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  if (size < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
    std::snprintf(msg, kConfigMessageSize, "Cannot fseek in configuration file %.200s.", shown);
    std::fclose(f);
    return nullptr;
  }
  if (size > kMaxConfigFileSize) {
    std::snprintf(msg, kConfigMessageSize, "Unreasonable Filesize %ld reported by ftell for configuration file %.200s.",
                  size, shown);
    std::fclose(f);
    return nullptr;
  }
  // The extra byte holds the terminator and also makes an empty file return a valid empty string;
  // callers tell it from a failure by the null result.
  char *text = static_cast<char *>(std::malloc(static_cast<size_t>(size) + 1));
  if (!text) {
    std::snprintf(msg, kConfigMessageSize, "GetConfigExtFileContent: no memory");
    std::fclose(f);
    return nullptr;
  }
  // A file that shrank since ftell gives what is there; one that grew is
  // read only up to the size checked.
  const size_t got = std::fread(text, 1, static_cast<size_t>(size), f);
  std::fclose(f);
  // Placed at the count actually read, not at size, so a short read leaves no uninitialised bytes
  // before the terminator.
  text[got] = '\0';
  *length = static_cast<long>(got);
  return text;
}

int ParseMatrix(const char *text, long length, qmatrix_file_t *out, char *msg) {
  std::vector<std::string> tok;
  if (!Tokenise(text, length, kMatrixFileMaxTokens, &tok)) {
    std::snprintf(msg, kConfigMessageSize, " Parsing error in config file: more than %d tokens.", kMatrixFileMaxTokens);
    return -1;
  }
  return ParseItems(tok, MatrixSlot, out, false, msg);
}

int ParseQOffsetMatrix(const char *text, long length, qoffset_file_t *out, char *msg) {
  std::vector<std::string> tok;
  if (!Tokenise(text, length, kOffsetFileMaxTokens, &tok)) {
    std::snprintf(msg, kConfigMessageSize, " Parsing error in config file: more than %d tokens.", kOffsetFileMaxTokens);
    return -1;
  }
  return ParseItems(tok, OffsetSlot, out, true, msg);
}

void PatchMatrix(qmatrix_file_t *m, const int32_t list_flags[kMatrixLists], std::string *log) {
  for (int i = 0; i < kMatrixLists; ++i) {
    // A list that is not enabled stays as read, possibly out of range, so the caller must not
    // narrow it unchecked.
    if (!list_flags[i]) continue;
    const int size = i < 6 ? 16 : 64;
    int32_t *v = i < 6 ? m->m4x4[i] : m->m8x8[i - 6];
    bool load_default = false;
    if (!m->found[i]) {
      Note(std::string("\n") + kMatrixKeys[i] + " matrix definition not found. Setting default values.", log);
      load_default = true;
    } else {
      // One bad value condemns the whole list, so file values and defaults are never mixed:
      // fifteen good weights and a 300 give sixteen defaults.
      for (int k = 0; k < size; ++k)
        if (v[k] < 0 || v[k] > 255) load_default = true;
      if (load_default)
        Note(std::string("\n") + kMatrixKeys[i] +
                 " value exceed range. (Value must be 1 to 255)\nSetting default values for this matrix.",
             log);
    }
    if (load_default)
      for (int k = 0; k < size; ++k) v[k] = DefaultList(i)[k];
  }
}

void Init_QMatrix(const char *path, const int32_t list_flags[kMatrixLists], vexa_scaling_matrices *out,
                  std::string *log) {
  // Zeroed so that every found flag starts clear. If the file is absent, unreadable or empty,
  // PatchMatrix then sees each enabled list as undefined and loads its default.
  qmatrix_file_t m{};
  char msg[kConfigMessageSize] = "";
  Note(std::string("Parsing QMatrix file ") + (path ? path : "") + " ", log);
  long length = 0;
  char *text = path && *path ? GetExtConfigFileContent(path, msg, &length) : nullptr;
  if (!path || !*path) std::snprintf(msg, kConfigMessageSize, "no matrix file configured");
  if (!text || length == 0) {
    if (text) std::snprintf(msg, kConfigMessageSize, "the matrix file is empty");
    Note(std::string("\nError: ") + msg + "\nProceeding with default values for all matrices.", log);
  } else if (ParseMatrix(text, length, &m, msg) != 0) {
    // The items before the faulty one stand; the repair reports the rest.
    Note(std::string("\n") + msg, log);
  }
  std::free(text);
  // Runs after success and failure alike, since even a file that parses cleanly may omit an
  // enabled list or hold values out of range.
  PatchMatrix(&m, list_flags, log);
  Note("\n", log);
  // Every list is narrowed from a checked value: enabled lists were
  // repaired, the others take their defaults.
  for (int i = 0; i < kMatrixLists; ++i) {
    const int size = i < 6 ? 16 : 64;
    const int32_t *v = i < 6 ? m.m4x4[i] : m.m8x8[i - 6];
    uint8_t *dst = i < 6 ? out->m4x4[i] : out->m8x8[i - 6];
    for (int k = 0; k < size; ++k)
      dst[k] = list_flags[i] && v[k] >= 0 && v[k] <= 255 ? static_cast<uint8_t>(v[k]) : DefaultList(i)[k];
  }
}

int Init_QOffsetMatrix(const char *path, qoffset_file_t *out, std::string *log) {
  char msg[kConfigMessageSize] = "";
  Note(std::string("Parsing Quantization Offset Matrix file ") + (path ? path : "") + " ", log);
  long length = 0;
  char *text = GetExtConfigFileContent(path, msg, &length);
  // Parsing into a local copy keeps the items stored before a fault from reaching *out.
  qoffset_file_t parsed{};
  int rc = text ? ParseQOffsetMatrix(text, length, &parsed, msg) : -1;
  std::free(text);
  if (rc == 0) {
    *out = parsed;
    Note("\n", log);
    return 0;
  }
  *out = qoffset_file_t{};
  Note(std::string("\nError: ") + msg + "\nProceeding with default values for all matrices.", log);
  // The zeros left in *out are not the default offsets; InitOffsetParam writes those when it is
  // given a null file.
  return -1;
}

}  // namespace vexa
