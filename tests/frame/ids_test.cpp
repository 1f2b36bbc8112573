// Identifier encoding: a table of names and numbers against their codes.
#include <gtest/gtest.h>

#include <cstring>

#include "frame/error_codes.h"
#include "qoxid.h"

namespace {

// One encoding: name and number go in, id is the packed code, and decoded is the five letters that
// come back, which may differ from name.
struct IdCase {
  const char *name;
  uint32_t number;
  uint32_t id;
  const char *decoded;
};

// Five letters of five bits each sit above a seven-bit number. For "qoxer" and 1 the letter values
// 16, 14, 23, 4, 17 are shifted by 27, 22, 17, 12 and 7, which adds up to 0x83AE4881. Case is
// ignored and missing letters count as 0.
const IdCase kIds[] = {
    {"qoxer", 1, 0x83AE4881u, "qoxer"},
    {"QOXER", 1, 0x83AE4881u, "qoxer"},
    {"qol", 1, 0x83960001u, "qolaa"},
    {"qox", 2, 0x83AE0002u, "qoxaa"},
    {"sqob", 14, 0x941C100Eu, "sqoba"},
    {"q0x", 0, 0x80000000u | (23u << 17), "qaxaa"},  // digits count as 'a'
    {"", 5, 5u, "aaaaa"},
    {"qoxerlonger", 127, 0x83AE48FFu, "qoxer"},  // only five letters are packed
};

TEST(Ids, EncodeAndDecodeTable) {
  for (const auto &c : kIds) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(qoxidencode(c.name, c.number), c.id);
    EXPECT_EQ(qoxidbase(c.name), c.id & ~0x7Fu);
    // Decoding writes five bytes and no NUL, so the zeroed sixth byte ends the string.
    char buf[6] = {};
    EXPECT_EQ(qoxiddecode(c.id, buf), c.number);
    EXPECT_STREQ(buf, c.decoded);
    EXPECT_EQ(qoxidextract(c.id, 5), static_cast<int>(c.number));
  }
}

TEST(Ids, DecodeWritesFiveBytesWithoutNul) {
  char buf[8];
  std::memset(buf, '#', sizeof buf);
  qoxiddecode(0x83AE4881u, buf);
  EXPECT_EQ(std::string(buf, 6), "qoxer#");
}

// Indexes 0 to 4 select a letter and 5 the number; an index outside that range gives 'a'.
TEST(Ids, ExtractEdges) {
  EXPECT_EQ(qoxidextract(0xFFFFFFFFu, 0), 'z');  // letter value 31 shows as z
  EXPECT_EQ(qoxidextract(0xFFFFFFFFu, 5), 0x7F);
  EXPECT_EQ(qoxidextract(0x83AE4881u, 6), 'a');
  EXPECT_EQ(qoxidextract(0x83AE4881u, -1), 'a');
  EXPECT_EQ(qoxidcharval('Q'), 16u);
  EXPECT_EQ(qoxidcharval('?'), 0u);
  EXPECT_STREQ(qoxidalphabet, "abcdefghijklmnopqrstuvwxyz");
}

TEST(Ids, EveryLibraryCodeDecodesToItsConstantsFamily) {
  for (const auto &e : qo::kErrorCodes) {
    char buf[6] = {};
    const uint32_t n = qoxiddecode(e.code, buf);
    EXPECT_GT(n, 0u) << e.name;
    // Encoding the decoded parts again catches a code with a letter field beyond 25: the value 31
    // decodes as "z" and would come back as 25.
    EXPECT_EQ(qoxidencode(buf, n), e.code) << e.name;
  }
}

}  // namespace
