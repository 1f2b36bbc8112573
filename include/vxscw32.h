/** @file
 * The source-control interface: opens the configured source-control driver
 * and forwards the host's put, get and options requests to it. */
#ifndef VXSCW32_H
#define VXSCW32_H

#include <stdint.h>

#include "hosttk.h"
#include "qoexport.h"

QO_BEGIN_DECLS

/** Provider codes, chosen by TALVIX_SOURCECONTROL. */
#define VXSC_NONE (-1)
#define VXSC_CUSTOM 1     /**< "CUSTOM": the driver named by TALVIX_SCDRIVER */
#define VXSC_PVCS 2       /**< "PVCS", also when TALVIX_SOURCECONTROL is not set */
#define VXSC_CLEARCASE 3  /**< "CLEARCASE" */
#define VXSC_CCCHARVEST 4 /**< "CCCHARVEST" */
#define VXSC_SYNTOS 5     /**< "SYNTOS" */
#define VXSC_SI 6         /**< "SI" */
#define VXSC_SOURCESAFE 7 /**< "SOURCESAFE" */
#define VXSC_OPTIMUM 8    /**< "OPTIMUM" */

/* Why vxscwhich would load nothing (family vxsc). */
#define VXSC_NOPROVIDER 0xADE42001u /**< the value is empty or names no provider */
#define VXSC_NODRIVER 0xADE42002u   /**< CUSTOM with TALVIX_SCDRIVER unset or empty */
#define VXSC_TOOLONG 0xADE42003u    /**< the driver's name or path is too long */
#define VXSC_RELATIVE 0xADE42004u   /**< CUSTOM names a relative path */
#define VXSC_NOTFOUND 0xADE42005u   /**< no such file, or no driver directory */
#define VXSC_NOTREGULAR 0xADE42006u /**< the driver is not a regular file */
#define VXSC_UNSAFE 0xADE42007u     /**< the driver or its directory may be changed by others */

/** The capacity of the answer buffer of vxscGet2. */
#define VXSC_BUFSIZE 256

/** The entry points a driver may export, by exactly the names vxscInit2,
 * vxscInit, vxscShutdown, vxscPut2, vxscPut, vxscGet2, vxscGet,
 * vxscOptions2 and vxscOptions.  Every one is optional.  A driver handle of
 * 0 means the driver did not start; item and mode are the host's words,
 * passed through unchanged; other results are ignored. */
typedef uintptr_t (*vxscinit2fn)(const char *project, int32_t len);
typedef uintptr_t (*vxscinitfn)(void);
typedef int32_t (*vxscshutdownfn)(uintptr_t handle);
typedef int32_t (*vxscput2fn)(uintptr_t handle, hosttk *tk, uintptr_t item, uintptr_t mode,
                              const char *text, int32_t len);
typedef int32_t (*vxscputfn)(uintptr_t handle, hosttk *tk, uintptr_t item, uintptr_t mode);
/** Writes the answer into buf (capacity cap), its length into *len and a
 * non-zero *flag when it returned text; flag is null when the host wants no
 * text back.  On entry buf holds the request text and *len its length. */
typedef int32_t (*vxscget2fn)(uintptr_t handle, hosttk *tk, uintptr_t item, uintptr_t mode,
                              char *buf, int32_t *len, int32_t cap, int32_t *flag);
typedef int32_t (*vxscgetfn)(uintptr_t handle, hosttk *tk, uintptr_t item, uintptr_t mode);
typedef int32_t (*vxscoptions2fn)(uintptr_t handle, hosttk *tk, const char *text, int32_t len);
typedef int32_t (*vxscoptionsfn)(uintptr_t handle, hosttk *tk);

/** An open connection: allocated through the toolkit, returned by vxsccls. */
typedef struct vxscconn {
  hosttk *tk_vxscconn;         /**< the toolkit of every allocation and driver call */
  int32_t loaded_vxscconn;     /**< 1 once the driver library is loaded */
  int32_t provider_vxscconn;   /**< provider code; VXSC_NONE = none */
  uintptr_t handle_vxscconn;   /**< the driver's handle; 0 = not started */
  void *module_vxscconn;       /**< the loaded driver library */
  vxscinitfn init_vxscconn;
  vxscinit2fn init2_vxscconn;
  vxscshutdownfn shutdown_vxscconn;
  vxscgetfn get_vxscconn;
  vxscget2fn get2_vxscconn;
  vxscputfn put_vxscconn;
  vxscput2fn put2_vxscconn;
  vxscoptionsfn options_vxscconn;
  vxscoptions2fn options2_vxscconn;
} vxscconn;

/** A text passed in or handed out.  On input a length of -1 means the text
 * is NUL-terminated and is measured; a null text counts as no text. */
typedef struct vxsctext {
  char *text_vxsctext;
  int32_t len_vxsctext;
  int32_t spare_vxsctext; /**< 0 on output; never read */
} vxsctext;

/** Opens a connection to the configured driver, or returns null: no
 * provider, no trusted driver file, a driver that cannot be loaded, has no
 * initialiser or does not start, a project name over 255 bytes, or no
 * memory.  A failed open leaves nothing loaded and nothing allocated. */
QO_API vxscconn *vxscini(hosttk *tk);
/** Shuts the driver down, unloads it and frees the record; null does
 * nothing. */
QO_API void vxsccls(vxscconn *conn);
/** Forwards a put request with an optional text (null record = no text). */
QO_API void vxscput(vxscconn *conn, uintptr_t item, const vxsctext *text, uintptr_t mode);
/** Forwards a get request with an optional request text of at most 256
 * bytes.  When out is given and the driver returns text of 1 to 256 bytes,
 * out receives a NUL-terminated toolkit block, its length and 0; otherwise
 * out is left untouched.  The host frees the block with hosttk_free. */
QO_API void vxscget(vxscconn *conn, uintptr_t item, const vxsctext *in, vxsctext *out,
                    uintptr_t mode);
/** Forwards an options request with an optional text. */
QO_API void vxscopt(vxscconn *conn, const vxsctext *text);
/** The toolkit's root value, or 0 when it has none. */
QO_API uintptr_t vxscroot(hosttk *tk);

/** What vxscini would load now, loading nothing.  Stores the provider code
 * in *provider (when not null).  Returns 0 with the canonical path of the
 * driver in path, or a VXSC_ code with the candidate path so far (empty
 * when there is none).  path is cut to size bytes including its NUL; a size
 * below 1 writes nothing. */
QO_API uint32_t vxscwhich(int32_t *provider, char *path, int32_t size);

QO_END_DECLS

#endif /* VXSCW32_H */
