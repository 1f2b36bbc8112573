/* A C program that uses the installed source-control library: with an
 * unknown provider nothing is loaded and the open fails. */
#define _POSIX_C_SOURCE 200112L
#include <stdio.h>
#include <stdlib.h>

#include <vxscw32.h>

int main(void) {
  hosttk *tk = hosttk_create();
  char path[64];
  int32_t provider = 0;
  if (!tk) return 1;
  setenv("TALVIX_SOURCECONTROL", "NONE-SUCH", 1);
  if (vxscwhich(&provider, path, (int32_t)sizeof path) != VXSC_NOPROVIDER) return 2;
  if (provider != VXSC_NONE || vxscini(tk) != NULL) return 3;
  hosttk_destroy(tk);
  printf("consumer ok\n");
  return 0;
}
