// Replays the committed corpus of every fuzz target, so that the test suite
// checks each input the fuzzers found interesting under the GCC sanitizers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/fuzz_target.h"

namespace qo::fuzz {
namespace {
const Target *g_targets = nullptr;
}  // namespace

const Target *targets() { return g_targets; }
void register_target(Target *t) {
  t->next = g_targets;
  g_targets = t;
}

namespace {

TEST(FuzzReplay, EveryCorpusInputRuns) {
  const std::filesystem::path root = QO_FUZZ_CORPUS_DIR;
  for (const Target *t = targets(); t; t = t->next) {
    const auto dir = root / t->name;
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << "no corpus for fuzz target " << t->name;
    size_t inputs = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
      SCOPED_TRACE(entry.path().string());
      EXPECT_EQ(t->fn(data.data(), data.size()), 0);
      ++inputs;
    }
    EXPECT_GT(inputs, 0u) << t->name;
  }
}

}  // namespace
}  // namespace qo::fuzz
