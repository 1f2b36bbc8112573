/* Compiled as strict C99: every public header must be valid C on its own
 * and through the umbrella header. */
#include "qo20w32.h"
#include "qox.h"
#include "qoxer.h"
#include "qoxmem.h"
#include "vxscw32.h"

/* Initialises a public struct of each kind by position and returns a sum of their members, so a
   change to the order or type of the leading members can stop this file compiling as C. */
static int use_everything(void) {
  qoxattr a = {QOXATTR_ERSIZE, 3};
  sqobattr s = {SQOBATTR_STD, 0, 0, SQOB_STDOUT};
  qoxerent e = {QOXER_INIT, 0, NULL};
  qoxstattr st = {QOXSTATTR_USER, NULL, NULL, 1};
  qoxioattr io = {QOXIOATTR_ST, NULL};
  qoelattr el = {QOELATTR_KIND, QOEL_KIND_DIR};
  sqohmobj *heap = NULL;
  qovattr v = {QOVATTR_NHANDLES, 16};
  qoclopt o = {1, 10, "n", NULL, NULL, NULL, QOCL_NUMERIC | QOCL_RANGE};
  return a.ersize_qoxattr + s.stdno_sqobattr + (int)e.nargs_qoxerent + (int)st.user_qoxstattr +
         (int)io.mask_qoxioattr + (int)(el.mask_qoelattr) + (heap == NULL) +
         v.nhandles_qovattr + o.max_qoclopt;
}

static int use_source_control(void) {
  vxsctext t = {NULL, -1, 0};
  /* Positional too: VXSC_NONE has to stay in the slot of provider_vxscconn, which the sum reads
     back. */
  vxscconn c = {NULL, 0, VXSC_NONE, 0, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL};
  return t.len_vxsctext + c.provider_vxscconn;
}

/* Not static, unlike the two helpers it calls, so both count as used. */
int qo_c99_headers_compile(void) { return use_everything() + use_source_control(); }
