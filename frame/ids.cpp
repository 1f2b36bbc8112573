// Identifiers: a family name of up to five letters and a number 0..127
// packed into 32 bits, five bits per letter from the top, the number in the
// low seven bits.  Error codes and property keys are such identifiers.
#include "frame/ids.h"

#include "qoxid.h"

extern "C" {

const char qoxidalphabet[27] = "abcdefghijklmnopqrstuvwxyz";

QO_API uint32_t qoxidcharval(int ch) { return qo::ids::letter_value(static_cast<char>(ch)); }

QO_API uint32_t qoxidbase(const char *name) { return name ? qo::ids::encode(name, 0) : 0; }

QO_API uint32_t qoxidencode(const char *name, uint32_t number) {
  return qoxidbase(name) | (number & 0x7Fu);
}

QO_API int qoxidextract(uint32_t id, int32_t part) {
  if (part >= 0 && part <= 4) {
    const uint32_t v = (id >> (27 - 5 * part)) & 0x1Fu;
    // Five bits reach 31; values past 'z' show as 'z'.
    return qoxidalphabet[v > 25 ? 25 : v];
  }
  if (part == 5) return static_cast<int>(id & 0x7Fu);
  return 'a';
}

QO_API uint32_t qoxiddecode(uint32_t id, char *buf) {
  for (int i = 0; i < 5; ++i) buf[i] = static_cast<char>(qoxidextract(id, i));
  return id & 0x7Fu;
}

}  // extern "C"
