// Quantisation matrix and rounding-offset files of the encoder: reading,
// tokenising and parsing the text files named in the configuration, and
// repairing the lists a file leaves undefined or out of range.
//
// A file is text of items NAME = v1, v2, ... with 16 values for a 4x4 name
// and 64 for an 8x8 name, in raster order; "#" starts a comment, values may
// be separated by spaces, tabs, commas or line feeds, and a name may be
// quoted. Every value is range-checked as read, before it is narrowed.
#pragma once

#include <cstdint>
#include <string>

namespace vexa {

constexpr long kMaxConfigFileSize = 60000;  // bytes; larger files are refused
constexpr int kMatrixFileMaxTokens = 1000;  // a complete matrix file needs 504
constexpr int kOffsetFileMaxTokens = 2000;  // a complete offset file needs 1,260
constexpr int kConfigMessageSize = 301;     // 300 characters and the terminator
constexpr int kOffsetValueMax = 2047;       // below one whole quantiser step (2048)

constexpr int kMatrixLists = 12;  // 0-5 4x4 (intra Y Cb Cr, inter Y Cb Cr), 6-11 8x8
constexpr int kOffsetLists = 15;  // per size

extern const char *const kMatrixKeys[kMatrixLists];
extern const char *const kOffset4x4Keys[kOffsetLists];
extern const char *const kOffset8x8Keys[kOffsetLists];

// Matrix values as read: out-of-range values survive (as a value outside
// 0-255, saturated to the int32 range) so that the repair can refuse them.
struct qmatrix_file_t {
  int32_t m4x4[6][16];
  int32_t m8x8[6][64];
  uint8_t found[kMatrixLists];  // the key was defined in this reading
};

struct qoffset_file_t {
  int16_t o4x4[kOffsetLists][16];
  int16_t o8x8[kOffsetLists][64];
};

// Reads a whole file of at most kMaxConfigFileSize bytes. Returns a zero-
// terminated copy (free with std::free) and its length, or null with a
// message in msg (kConfigMessageSize bytes).
char *GetExtConfigFileContent(const char *path, char *msg, long *length);

// Parse `length` bytes of text (zero bytes included as ordinary characters).
// 0, or -1 with a message: the items before the faulty one keep their
// values. More tokens than the parser's table is a failure with nothing
// taken. Offsets outside 0 to kOffsetValueMax are faults.
int ParseMatrix(const char *text, long length, qmatrix_file_t *out, char *msg);
int ParseQOffsetMatrix(const char *text, long length, qoffset_file_t *out, char *msg);

// Replaces every enabled list (list_flags[i] != 0) that the reading did not
// define, or that holds a value outside 0-255, by its default list; the
// reason goes to *log. Values are then safe to narrow to 8 bits.
void PatchMatrix(qmatrix_file_t *m, const int32_t list_flags[kMatrixLists], std::string *log);

struct vexa_scaling_matrices;

// Loads the matrices at codec start: reads and parses the file at `path`
// (from the configuration; null or empty reads nothing), repairs the enabled
// lists and fills all twelve lists of *out (lists that are not enabled get
// their default). Messages go to standard output and to *log when given.
void Init_QMatrix(const char *path, const int32_t list_flags[kMatrixLists], vexa_scaling_matrices *out,
                  std::string *log);

// Reads the offset file into *out: 0, or -1 (with a message; *out is then
// left zero) when it cannot be read or parsed.
int Init_QOffsetMatrix(const char *path, qoffset_file_t *out, std::string *log);

}  // namespace vexa
