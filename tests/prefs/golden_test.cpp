// Golden preference files: every case under tests/data/prefs/read/ holds a
// user file and (optionally) a global file; reading them for product "P"
// must give expected.txt (status, error lines, the five lists), writing the
// record back must give written.xov byte for byte, and reading the written
// file must give the same user entries.
//
// Set QO_UPDATE_GOLDEN=1 to rewrite expected.txt and written.xov.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "prefs/prefs_support.h"

namespace {

namespace fs = std::filesystem;
using qo::test::dump_list;
using qo::test::entry_line;
using qo::test::PrefsDirs;
using qo::test::slurp;
using qo::test::spit;

std::vector<fs::path> cases() {
  std::vector<fs::path> v;
  for (const auto &e : fs::directory_iterator(fs::path(QO_TEST_DATA_DIR) / "prefs" / "read"))
    if (e.is_directory()) v.push_back(e.path());
  std::sort(v.begin(), v.end());
  return v;
}

// The user lists' entries, each list sorted as text: the order among
// entries of one key is not fixed.
std::string user_entries(const qopprefs *p) {
  std::string s;
  for (const qolp *l : {p->uown_qopprefs, p->uplain_qopprefs, p->uother_qopprefs}) {
    std::vector<std::string> lines;
    for (int32_t i = 0; i < l->count_qolp; ++i)
      lines.push_back(
          entry_line(p->ctx_qopprefs, reinterpret_cast<const qopent *>(l->items_qolp[i])));
    std::sort(lines.begin(), lines.end());
    for (const auto &line : lines) s += line + "\n";
    s += "--\n";
  }
  return s;
}

TEST(PrefsGolden, ReadWriteReadBack) {
  const bool update = std::getenv("QO_UPDATE_GOLDEN") != nullptr;
  const auto all = cases();
  ASSERT_FALSE(all.empty());
  for (const fs::path &dir : all) {
    SCOPED_TRACE(dir.filename().string());
    PrefsDirs files;
    spit(files.user_file(), slurp((dir / "qouprefs.xov").string()));
    if (fs::exists(dir / "qogprefs.xov"))
      spit(files.global_file(), slurp((dir / "qogprefs.xov").string()));
    auto ctx = qo::test::make_context();
    qopprefs *p = nullptr;
    const uint16_t st = qopopen(ctx.get(), "P", &p);
    ASSERT_NE(p, nullptr);
    const std::string got = qo::test::status_line(st, p) + qo::test::dump(p);
    const std::string before = user_entries(p);
    ASSERT_EQ(qopwrite(p), 0);
    const std::string written = files.user();
    qopclose(p);
    if (update) {
      spit((dir / "expected.txt").string(), got);
      spit((dir / "written.xov").string(), written);
      continue;
    }
    EXPECT_EQ(got, slurp((dir / "expected.txt").string()));
    EXPECT_EQ(written, slurp((dir / "written.xov").string()));
    // What was written reads back as the same entries, without an error.
    qopprefs *q = nullptr;
    const uint16_t st2 = qopopen(ctx.get(), "P", &q);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(st2 & (QOP_FATAL | QOP_UOPEN | QOP_USYNTAX), 0);
    EXPECT_EQ(user_entries(q), before);
    qopclose(q);
  }
}

}  // namespace
