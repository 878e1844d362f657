// Matrix and offset files: reading within the size bound, tokenising,
// item parsing with its errors, and the repair of undefined or
// out-of-range lists.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "src/VEXALibStatic/comp_lib/parset_enc.h"
#include "src/VEXALibStatic/comp_lib/qmatrix_file.h"
#include "src/VEXALibStatic/comp_lib/scan_tables.h"

using namespace vexa;

namespace {

// Makes n consecutive integers without a trailing separator: Values(3, 10, ",") gives "10,11,12".
std::string Values(int n, int first, const char *sep = " ") {
  std::string s;
  for (int i = 0; i < n; ++i) s += (i ? sep : "") + std::to_string(first + i);
  return s;
}

// One item costs n + 2 tokens, for the name and the equals sign: 18 for a 4x4 list and 66 for an
// 8x8 list. The token-limit test relies on these counts.
std::string Item(const std::string &name, int n, int first, const char *sep = " ") {
  return name + " = " + Values(n, first, sep) + "\n";
}

std::string Repeat(const char *s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

// The process id keeps test processes running side by side from overwriting each other's file.
std::string TempPath(const char *tag) {
  return testing::TempDir() + "qm_" + std::to_string(getpid()) + "_" + tag + ".txt";
}

// Binary mode keeps the byte count exact, which the size-limit test needs. The return type is void
// because ASSERT_NE can only be used in a function returning nothing.
void WriteFile(const std::string &path, const std::string &text) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// The buffer starts empty, so *msg is an empty string when the parser reports nothing, and it is
// copied out on failure as well as on success.
int ParseM(const std::string &text, qmatrix_file_t *m, std::string *msg) {
  char buf[kConfigMessageSize] = "";
  const int rc = ParseMatrix(text.data(), static_cast<long>(text.size()), m, buf);
  *msg = buf;
  return rc;
}

int ParseO(const std::string &text, qoffset_file_t *o, std::string *msg) {
  char buf[kConfigMessageSize] = "";
  const int rc = ParseQOffsetMatrix(text.data(), static_cast<long>(text.size()), o, buf);
  *msg = buf;
  return rc;
}

TEST(QMatrixFile, ReadsUpToTheSizeLimitAndRefusesBeyond) {
  const std::string path = TempPath("size");
  // Covers an empty file, one byte, the limit itself and one byte past it; the limit is inclusive.
  for (long size : {0L, 1L, kMaxConfigFileSize, kMaxConfigFileSize + 1}) {
    SCOPED_TRACE(size);
    WriteFile(path, std::string(static_cast<size_t>(size), '#'));
    char msg[kConfigMessageSize] = "";
    long length = -1;
    char *text = GetExtConfigFileContent(path.c_str(), msg, &length);
    if (size <= kMaxConfigFileSize) {
      ASSERT_NE(text, nullptr) << msg;
      EXPECT_EQ(length, size);
      // The returned buffer holds one byte more than the file, for the terminator. Even an empty
      // file yields a buffer rather than null.
      EXPECT_EQ(text[length], '\0');
    } else {
      EXPECT_EQ(text, nullptr);
      // The number is spelled out, so this also pins kMaxConfigFileSize to 60000.
      EXPECT_NE(std::strstr(msg, "Unreasonable Filesize 60001 reported by ftell"), nullptr) << msg;
    }
    // The caller owns the text and releases it with free, which accepts the null of the refused
    // size.
    std::free(text);
  }
  std::remove(path.c_str());
  char msg[kConfigMessageSize] = "";
  long length = -1;
  EXPECT_EQ(GetExtConfigFileContent((path + ".missing").c_str(), msg, &length), nullptr);
  EXPECT_NE(std::strstr(msg, "Cannot open configuration file"), nullptr);
  // A long path is cut in the message, which stays inside its buffer.
  const std::string long_path = "/nonexistent/" + std::string(400, 'x');
  EXPECT_EQ(GetExtConfigFileContent(long_path.c_str(), msg, &length), nullptr);
  EXPECT_LT(std::strlen(msg), static_cast<size_t>(kConfigMessageSize));
}

// All four spellings must give the same list. The last one mixes CR LF line ends, a quoted name,
// tabs, commas and a comment in the middle of the values, so the item has to continue on the line
// after the comment.
TEST(QMatrixFile, SeparatorsCommentsAndQuotesParseAlike) {
  const std::string forms[] = {
      Item("INTRA4X4_LUMA", 16, 10),
      Item("INTRA4X4_LUMA", 16, 10, ","),
      "INTRA4X4_LUMA\n=\n" + Values(16, 10, "\n") + "\n",
      "# a comment line\r\n\"INTRA4X4_LUMA\"\t=\t" + Values(8, 10, ", ") + " # halfway\r\n" + Values(8, 18, ",") + "\r\n",
  };
  for (const std::string &text : forms) {
    SCOPED_TRACE(text);
    qmatrix_file_t m{};
    std::string msg;
    ASSERT_EQ(ParseM(text, &m, &msg), 0) << msg;
    EXPECT_TRUE(m.found[0]);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(m.m4x4[0][k], 10 + k);
    // No other list may be marked as found, because the repair decides by that flag which lists
    // get defaults.
    for (int i = 1; i < kMatrixLists; ++i) EXPECT_FALSE(m.found[i]);
  }
}

struct BadCase {
  const char *name;
  std::string text;
  const char *message;  // part of the message
  bool offsets;         // the offset parser, else the matrix parser
};

TEST(QMatrixFile, MalformedFilesAreRefusedWithTheirReason) {
  // A valid item placed ahead of a fault shows that the parser goes on checking after a good list.
  const std::string full4 = Item("INTRA4X4_LUMA", 16, 1);
  const std::string long_name(500, 'N');
  // Offset 65541 is 65536 + 5: a range check made after narrowing to 16 bits would see 5 and
  // accept it, so the check has to come first. The twenty-digit number likewise goes past any
  // 64-bit integer. The token case has 18 + 1000 tokens, well over the limit of 1000.
  const BadCase cases[] = {
      {"unknown_name", "INTRA4X4_LUMINANCE = " + Values(16, 1) + "\n", "Parameter Name 'INTRA4X4_LUMINANCE' not recognized", false},
      {"missing_equals", "INTRA4X4_LUMA " + Values(16, 1) + "\n", "'=' expected as the second token", false},
      {"name_at_end", full4 + "INTER4X4_LUMA", "'=' expected as the second token", false},
      {"short_item", "INTRA4X4_LUMA = " + Values(15, 1) + "\n", "INTRA4X4_LUMA has 15 values, 16 expected", false},
      {"short_8x8", "INTER8X8_LUMA = " + Values(63, 1) + "\n", "INTER8X8_LUMA has 63 values, 64 expected", false},
      {"not_a_number", "INTRA4X4_LUMA = 1 2 3x " + Values(13, 1) + "\n", "found '3x'", false},
      {"hex_is_not_decimal", "INTRA4X4_LUMA = 0x10 " + Values(15, 1) + "\n", "found '0x10'", false},
      {"empty_sign", "INTRA4X4_LUMA = - " + Values(15, 1) + "\n", "found '-'", false},
      {"too_many_tokens", full4 + Repeat(" x", 1000), "more than 1000 tokens", false},
      {"long_name_cut", long_name + " = 1\n", "not recognized", false},
      {"offset_too_large", "INTRA4X4_LUMA_INTRA = 2048 " + Values(15, 1) + "\n", "outside 0 to 2047", true},
      {"offset_negative", "INTER8X8_LUMA_INTERP = -1 " + Values(63, 1) + "\n", "outside 0 to 2047", true},
      {"offset_wraps_16_bits", "INTRA4X4_LUMA_INTRA = 65541 " + Values(15, 1) + "\n", "outside 0 to 2047", true},
      {"offset_beyond_int", "INTRA4X4_LUMA_INTRA = 99999999999999999999 " + Values(15, 1) + "\n", "outside 0 to 2047", true},
      {"offset_matrix_key", "INTRA4X4_LUMA = " + Values(16, 1) + "\n", "not recognized", true},
  };
  for (const BadCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::string msg;
    if (c.offsets) {
      qoffset_file_t o{};
      EXPECT_EQ(ParseO(c.text, &o, &msg), -1);
    } else {
      qmatrix_file_t m{};
      EXPECT_EQ(ParseM(c.text, &m, &msg), -1);
    }
    EXPECT_NE(msg.find(c.message), std::string::npos) << msg;
    // Matters for the 500-character name, which the message quotes only in part.
    EXPECT_LT(msg.size(), static_cast<size_t>(kConfigMessageSize));
  }
}

TEST(QMatrixFile, TokenLimitsOfBothParsers) {
  // 55 whole items are 990 tokens; ten more make exactly 1,000, which are
  // all taken (the last item is then short), and one more is refused.
  std::string items;
  for (int i = 0; i < 55; ++i) items += Item("INTRA4X4_LUMA", 16, 1);
  qmatrix_file_t m{};
  std::string msg;
  // Name, equals sign and eight values bring the total to 990 + 10 = 1000. The complaint about a
  // short item, not about the token count, proves that the full 1000 were accepted.
  EXPECT_EQ(ParseM(items + "INTER4X4_LUMA = " + Values(8, 1), &m, &msg), -1);
  EXPECT_NE(msg.find("INTER4X4_LUMA has 8 values"), std::string::npos) << msg;
  EXPECT_TRUE(m.found[0]);
  qmatrix_file_t m2{};
  EXPECT_EQ(ParseM(items + "INTER4X4_LUMA = " + Values(9, 1), &m2, &msg), -1);
  EXPECT_NE(msg.find("more than 1000 tokens"), std::string::npos) << msg;
  EXPECT_FALSE(m2.found[0]);  // refused before any item is taken

  // The offset parser takes 2,000 tokens: a whole file of 1,260 fits.
  std::string offsets;
  // Fifteen lists of 18 tokens and fifteen of 66 make 270 + 990 = 1260.
  for (const char *k : kOffset4x4Keys) offsets += Item(k, 16, 0);
  for (const char *k : kOffset8x8Keys) offsets += Item(k, 64, 100);
  qoffset_file_t o{};
  ASSERT_EQ(ParseO(offsets, &o, &msg), 0) << msg;
  EXPECT_EQ(o.o4x4[14][15], 15);
  // The last value of the last list, 100 + 63, shows that nothing was cut off at the end.
  EXPECT_EQ(o.o8x8[14][63], 163);
  // Adds 2000 - 1260 + 1 = 741 tokens, which makes 2001, one too many.
  EXPECT_EQ(ParseO(offsets + Repeat(" t", kOffsetFileMaxTokens - 1260 + 1), &o, &msg), -1);
  EXPECT_NE(msg.find("more than 2000 tokens"), std::string::npos) << msg;
}

TEST(QMatrixFile, ItemsBeforeAFaultKeepTheirValues) {
  qmatrix_file_t m{};
  std::string msg;
  EXPECT_EQ(ParseM(Item("INTER4X4_LUMA", 16, 3) + "INTRA8X8_LUMA = 1 2 oops\n", &m, &msg), -1);
  // Index 3 is INTER4X4_LUMA. The found flags number the 4x4 lists first, so found[6] belongs to
  // m8x8[0].
  EXPECT_TRUE(m.found[3]);
  EXPECT_EQ(m.m4x4[3][15], 18);
  EXPECT_FALSE(m.found[6]);  // an item is stored whole or not at all
  EXPECT_EQ(m.m8x8[0][0], 0);
}

TEST(QMatrixFile, RepairReplacesUndefinedAndOutOfRangeLists) {
  qmatrix_file_t m{};
  std::string msg;
  std::string text = Item("INTRA4X4_LUMA", 16, 1);
  text += "INTRA4X4_CHROMAU = 65541 " + Values(15, 1) + "\n";  // would narrow to 5
  text += "INTRA4X4_CHROMAV = -1 " + Values(15, 1) + "\n";
  text += "INTER8X8_LUMA = 256 " + Values(63, 1) + "\n";
  text += "INTRA8X8_LUMA = 0 " + Values(63, 192) + "\n";      // 0 and 255 are kept
  // Out-of-range weights are no parse error for matrices, unlike offsets: the parser keeps them as
  // 32-bit values and leaves the decision to PatchMatrix.
  ASSERT_EQ(ParseM(text, &m, &msg), 0) << msg;
  // Any non-zero flag enables a list, so 3 and 2 act like 1. Flags 0 to 5 are the 4x4 lists, and 6
  // onwards the 8x8 lists.
  int32_t flags[kMatrixLists] = {1, 1, 1, 1, 0, 0, 3, 2, 0, 0, 0, 0};
  std::string log;
  PatchMatrix(&m, flags, &log);
  for (int k = 0; k < 16; ++k) {
    EXPECT_EQ(m.m4x4[0][k], 1 + k);
    EXPECT_EQ(m.m4x4[1][k], quant_intra_default[k]);
    EXPECT_EQ(m.m4x4[2][k], quant_intra_default[k]);
    EXPECT_EQ(m.m4x4[3][k], quant_inter_default[k]);
  }
  for (int k = 0; k < 64; ++k) {
    EXPECT_EQ(m.m8x8[1][k], quant8_inter_default[k]);
    // Entry 0 is the leading zero, and the 63 values after it start at 192, so entry k is 191 + k.
    EXPECT_EQ(m.m8x8[0][k], k == 0 ? 0 : 191 + k);
  }
  EXPECT_NE(log.find("INTER4X4_LUMA matrix definition not found. Setting default values."), std::string::npos) << log;
  EXPECT_NE(log.find("INTRA4X4_CHROMAU value exceed range. (Value must be 1 to 255)\nSetting default values for this matrix."),
            std::string::npos);
  EXPECT_NE(log.find("INTRA4X4_CHROMAV value exceed range"), std::string::npos);
  EXPECT_NE(log.find("INTER8X8_LUMA value exceed range"), std::string::npos);
  EXPECT_EQ(log.find("INTER4X4_CHROMAU"), std::string::npos);  // not enabled: not reported
}

// A failure must still leave usable matrices. Lists read before a parse error survive, and the
// rest are filled with defaults, so the encoder always gets a complete set for the enabled lists.
TEST(QMatrixFile, LoadingFallsBackToDefaultsWhenTheFileFails) {
  const int32_t flags[kMatrixLists] = {1, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0};
  const std::string path = TempPath("load");
  struct Case {
    const char *name;
    std::string text;  // empty: no file at all
    int list0_first;   // raster value 0 of list 0
    const char *log;
  } cases[] = {
      {"only_intra_luma", Item("INTRA4X4_LUMA", 16, 40), 40, "INTER4X4_LUMA matrix definition not found"},
      {"missing_file", "", quant_intra_default[0], "Proceeding with default values for all matrices."},
      {"too_large", std::string(static_cast<size_t>(kMaxConfigFileSize) + 1, ' '), quant_intra_default[0],
       "Unreasonable Filesize"},
      {"parse_error_after_list", Item("INTRA4X4_LUMA", 16, 40) + "BOGUS = 1\n", 40, "'BOGUS' not recognized"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous case's file, or the missing-file case would read it.
    std::remove(path.c_str());
    if (!c.text.empty()) WriteFile(path, c.text);
    vexa_scaling_matrices out{};
    std::string log;
    Init_QMatrix(path.c_str(), flags, &out, &log);
    EXPECT_NE(log.find(c.log), std::string::npos) << log;
    // After the parse error the value is still 40, because the first item was complete before the
    // unknown name was reached.
    EXPECT_EQ(out.m4x4[0][0], c.list0_first);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(out.m4x4[3][k], quant_inter_default[k]);
    for (int k = 0; k < 64; ++k) EXPECT_EQ(out.m8x8[1][k], quant8_inter_default[k]);
  }
  std::remove(path.c_str());

  qoffset_file_t o{};
  std::string log;
  WriteFile(path, "INTRA4X4_LUMA_INTRA = " + Values(16, 1) + "\n");
  EXPECT_EQ(Init_QOffsetMatrix(path.c_str(), &o, &log), 0) << log;
  EXPECT_EQ(o.o4x4[0][15], 16);
  EXPECT_EQ(o.o4x4[1][0], 0);  // lists the file leaves out stay 0
  // Runs from 2040 to 2055, so the ninth value, 2048, is the first beyond the limit.
  WriteFile(path, "INTRA4X4_LUMA_INTRA = " + Values(16, 2040) + "\n");
  // Cleared so that the search below can't match text from the earlier load.
  log.clear();
  EXPECT_EQ(Init_QOffsetMatrix(path.c_str(), &o, &log), -1);
  EXPECT_NE(log.find("Proceeding with default values for all matrices."), std::string::npos) << log;
  // The earlier load left 1 here. Unlike matrices, a failed offset load clears the table and keeps
  // no partial result.
  EXPECT_EQ(o.o4x4[0][0], 0);
  std::remove(path.c_str());
}

}  // namespace
