// Compile-time form of the identifier encoding, so that code tables can be
// checked against the constants of the public headers.
#ifndef QO_FRAME_IDS_H_
#define QO_FRAME_IDS_H_

#include <cstdint>

namespace qo::ids {

constexpr uint32_t letter_value(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<uint32_t>(c - 'a');
  if (c >= 'A' && c <= 'Z') return static_cast<uint32_t>(c - 'A');
  return 0;
}

// Packs the first five characters of name (a shorter name counts its
// missing letters as 'a') and the number in bits 6-0.
constexpr uint32_t encode(const char *name, uint32_t number) {
  uint32_t id = 0;
  bool ended = false;
  for (int i = 0; i < 5; ++i) {
    if (!ended && name[i] == '\0') ended = true;
    const uint32_t v = ended ? 0 : letter_value(name[i]);
    id |= v << (27 - 5 * i);
  }
  return id | (number & 0x7Fu);
}

}  // namespace qo::ids

#endif  // QO_FRAME_IDS_H_
