// Fuzz target of the text conversions: arbitrary bytes, well-formed or not,
// as text of one of the three character sets.
//
// Input: byte 0 picks the set, byte 1 the case mode, byte 2 a destination
// size; the rest is the text.  Every copy must stay inside its destination,
// end closed (outside a shifted run) and terminated, and hold a prefix of
// the characters of the copy that had room; a copy through a code array
// must give the same bytes as the direct one; concatenation must append
// exactly the converted text.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "platform/nls.h"
#include "qo20w32.h"

namespace {

using qo::fuzz::context_for;

std::vector<uint32_t> codes_of(const nlscs *cs, nlsenv *env, const unsigned char *p, int32_t n) {
  std::vector<uint32_t> v;
  lizgrd rd;
  lizginit(cs, env, &rd, p, n, LIZ_FORM_BYTES, 0);
  for (uint32_t c; lizggnc(cs, env, &rd, &c) == 0;) v.push_back(c);
  return v;
}

bool closed(const nlscs *cs, nlsenv *env, const unsigned char *p, int32_t n) {
  nlsiter r;
  nls_iter_init(p, n, &r, cs, env, 0);
  while (nls_iter_next(&r) > 0) {
  }
  return r.shifted_nlsiter == 0;
}

}  // namespace

QO_FUZZ_TARGET(liz) {
  if (size < 3 || size > 4096) return 0;
  qoxctx *ctx = context_for(data[0] % qo::fuzz::kCharsets);
  if (!ctx) return 0;
  const nlscs *cs = ctx->charset_qoxctx;
  nlsenv *env = &ctx->nlsenv_qoxctx;
  const int32_t mode = data[1] % 4;
  const int32_t room = data[2];
  const std::vector<unsigned char> src(data + 3, data + size);
  const int32_t n = static_cast<int32_t>(src.size());

  int32_t bytes = -1;
  int32_t chars = -1;
  lizmblen(cs, env, src.data(), n, LIZ_FORM_BYTES, &bytes);
  lizmllen(cs, env, src.data(), n, LIZ_FORM_BYTES, &chars);
  QO_FUZZ_CHECK(bytes >= 0 && bytes <= n && chars >= 0 && chars <= bytes);

  // The copy with room for everything.
  std::vector<unsigned char> full(static_cast<size_t>(n) * 4 + 2);
  int32_t nfull = -1;
  QO_FUZZ_CHECK(lizmcpy(cs, env, full.data(), static_cast<int32_t>(full.size()), LIZ_FORM_BYTES,
                        src.data(), n, LIZ_FORM_BYTES, mode, &nfull) == LIZ_DONE);
  QO_FUZZ_CHECK(full[static_cast<size_t>(nfull)] == 0 && closed(cs, env, full.data(), nfull));
  const std::vector<uint32_t> want = codes_of(cs, env, full.data(), nfull);

  // A copy into a destination of the size the input gives.
  std::vector<unsigned char> cut(static_cast<size_t>(room));
  int32_t ncut = -1;
  const int32_t r = lizmcpy(cs, env, cut.data(), room, LIZ_FORM_BYTES, src.data(), n,
                            LIZ_FORM_BYTES, mode, &ncut);
  QO_FUZZ_CHECK(r == LIZ_DONE || r == LIZ_NOFIT);
  if (room == 0) {
    QO_FUZZ_CHECK(ncut == 0 && r == LIZ_NOFIT);
  } else {
    QO_FUZZ_CHECK(ncut >= 0 && ncut < room && cut[static_cast<size_t>(ncut)] == 0);
    QO_FUZZ_CHECK(closed(cs, env, cut.data(), ncut));
    if (cs->sbyte_nlscs) {
      // Bytes, NULs included.
      QO_FUZZ_CHECK(std::memcmp(cut.data(), full.data(), static_cast<size_t>(ncut)) == 0);
      QO_FUZZ_CHECK((r == LIZ_DONE) == (ncut == nfull));
    } else {
      const std::vector<uint32_t> got = codes_of(cs, env, cut.data(), ncut);
      QO_FUZZ_CHECK(got.size() <= want.size() && std::equal(got.begin(), got.end(), want.begin()));
      QO_FUZZ_CHECK((r == LIZ_DONE) == (got.size() == want.size()));
    }
  }

  // Through a code array and back.
  std::vector<unsigned char> codes(static_cast<size_t>(n) * 4 + 4);
  int32_t ncodes = -1;
  QO_FUZZ_CHECK(lizmcpy(cs, env, codes.data(), static_cast<int32_t>(codes.size()), LIZ_FORM_CODES,
                        src.data(), n, LIZ_FORM_BYTES, mode, &ncodes) == LIZ_DONE);
  std::vector<unsigned char> back(full.size());
  int32_t nback = -1;
  QO_FUZZ_CHECK(lizmcpy(cs, env, back.data(), static_cast<int32_t>(back.size()), LIZ_FORM_BYTES,
                        codes.data(), ncodes, LIZ_FORM_CODES, LIZ_COPY, &nback) == LIZ_DONE);
  QO_FUZZ_CHECK(nback == nfull && std::memcmp(back.data(), full.data(), nfull) == 0);

  // Appending to a text: the converted source up to its first NUL.
  std::vector<unsigned char> zsrc(src);
  zsrc.push_back(0);
  std::vector<unsigned char> zfull(full.size());
  int32_t nz = -1;
  lizmcpy(cs, env, zfull.data(), static_cast<int32_t>(zfull.size()), LIZ_FORM_BYTES, zsrc.data(),
          LIZ_MEASURE, LIZ_FORM_BYTES, mode, &nz);
  std::vector<unsigned char> cat(full.size() + 3, 0);
  cat[0] = 'a';
  cat[1] = 'b';
  QO_FUZZ_CHECK(lizscat(cs, env, cat.data(), LIZ_FORM_BYTES, zsrc.data(), LIZ_FORM_BYTES, mode,
                        nullptr) == 0);
  QO_FUZZ_CHECK(std::memcmp(cat.data() + 2, zfull.data(), static_cast<size_t>(nz) + 1) == 0);
  return 0;
}
