/* A sample source-control driver: it keeps one text per item in memory.
 * put stores the text under the item, get answers with the text stored
 * under the item (or the request itself when there is none), options
 * prints what it is given.  Build it as a loadable module and try it with
 *   TALVIX_SOURCECONTROL=CUSTOM TALVIX_SCDRIVER=/abs/path/libvxscsample.so \
 *     qotool sc get --item 1 hello
 */
#include <stdio.h>
#include <string.h>

#include "vxscw32.h"

#define SAMPLE_EXPORT __attribute__((visibility("default")))

static char g_texts[8][VXSC_BUFSIZE + 1];

SAMPLE_EXPORT uintptr_t vxscInit2(const char *project, int32_t len) {
  (void)project;
  (void)len;
  return 1; /* any non-zero handle: the driver started */
}

SAMPLE_EXPORT int32_t vxscShutdown(uintptr_t handle) {
  (void)handle;
  return 0;
}

SAMPLE_EXPORT int32_t vxscPut2(uintptr_t handle, hosttk *tk, uintptr_t item, uintptr_t mode,
                               const char *text, int32_t len) {
  (void)handle;
  (void)tk;
  (void)mode;
  if (item >= 8 || len < 0 || len > VXSC_BUFSIZE) return 1;
  if (text) memcpy(g_texts[item], text, (size_t)len);
  g_texts[item][len] = '\0';
  return 0;
}

SAMPLE_EXPORT int32_t vxscGet2(uintptr_t handle, hosttk *tk, uintptr_t item, uintptr_t mode,
                               char *buf, int32_t *len, int32_t cap, int32_t *flag) {
  char answer[VXSC_BUFSIZE + 32];
  int n;
  (void)handle;
  (void)tk;
  (void)mode;
  if (item < 8 && g_texts[item][0])
    n = snprintf(answer, sizeof answer, "item %u: %s", (unsigned)item, g_texts[item]);
  else
    n = snprintf(answer, sizeof answer, "item %u asked for '%.*s'", (unsigned)item,
                 (int)*len, buf);
  if (n > cap) n = cap;
  memcpy(buf, answer, (size_t)n);
  *len = n;
  if (flag) *flag = 1;
  return 0;
}

SAMPLE_EXPORT int32_t vxscOptions2(uintptr_t handle, hosttk *tk, const char *text, int32_t len) {
  (void)handle;
  (void)tk;
  printf("sample driver options: %.*s\n", (int)len, text ? text : "");
  return 0;
}
