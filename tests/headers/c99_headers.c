/* Compiled as strict C99: every public header must be valid C on its own
 * and through the umbrella header. */
#include "qo20w32.h"
#include "qox.h"
#include "qoxer.h"
#include "qoxmem.h"

static int use_everything(void) {
  qoxattr a = {QOXATTR_ERSIZE, 3};
  sqobattr s = {SQOBATTR_STD, 0, 0, SQOB_STDOUT};
  qoxerent e = {QOXER_INIT, 0, NULL};
  qoclopt o = {1, 10, "n", NULL, NULL, NULL, QOCL_NUMERIC | QOCL_RANGE};
  return a.ersize_qoxattr + s.stdno_sqobattr + (int)e.nargs_qoxerent + o.max_qoclopt;
}

int qo_c99_headers_compile(void) { return use_everything(); }
