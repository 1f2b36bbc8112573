/* Source control: which driver the user's settings choose, why none would
 * be loaded, and a connection opened and closed through the host toolkit.
 * This library is separate: it needs nothing of libqo20w32. */
#define _POSIX_C_SOURCE 200809L /* for setenv and unsetenv */
#include <stdio.h>
#include <stdlib.h>

#include <hosttk.h>
#include <vxscw32.h>

/* vxscwhich loads nothing: it tells what vxscini would load. */
static void which(const char *label) {
  char path[512];
  int32_t provider = 0;
  uint32_t code = vxscwhich(&provider, path, sizeof path);
  printf("%-28s provider %2d, verdict 0x%08X\n", label, (int)provider, (unsigned)code);
}

int main(void) {
  hosttk *tk;
  vxscconn *conn;

  unsetenv("TALVIX_SOURCECONTROL");
  unsetenv("TALVIX_SCDRIVER");
  setenv("TALVIX_SOURCECONTROL", "NONE", 1);
  which("TALVIX_SOURCECONTROL=NONE");
  setenv("TALVIX_SOURCECONTROL", "CUSTOM", 1);
  which("CUSTOM, no driver named");
  setenv("TALVIX_SCDRIVER", "drivers/mine.so", 1);
  which("CUSTOM, a relative path");
  setenv("TALVIX_SCDRIVER", "/nonexistent/mine.so", 1);
  which("CUSTOM, a missing file");

  /* A connection lives in the host toolkit's memory; with no usable driver
   * vxscini returns null and leaves nothing behind. */
  tk = hosttk_create();
  if (!tk) return 1;
  conn = vxscini(tk);
  printf("connection: %s, toolkit blocks live: %d\n", conn ? "open" : "none",
         (int)hosttk_live(tk));
  vxsccls(conn); /* null does nothing */
  hosttk_destroy(tk);
  return 0;
}
