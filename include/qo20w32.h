/** @file
 * The utility library: every family header. */
#ifndef QO20W32_H
#define QO20W32_H

#include "qoexport.h"
#include "qotypes.h"
#include "qonls.h"
#include "qoxid.h"
#include "qox.h"
#include "qoxer.h"
#include "qoxmem.h"
#include "qoxpr.h"
#include "qomsg.h"
#include "qolp.h"
#include "qou.h"
#include "sqob.h"
#include "qomr.h"
#include "qoob.h"
#include "sqof.h"
#include "sqo.h"
#include "liz.h"
#include "qous.h"
#include "qoum.h"
#include "qok.h"
#include "qoup.h"
#include "qoel.h"
#include "qor.h"
#include "qoxst.h"
#include "sqohm.h"
#include "qop.h"
#include "qodc.h"
#include "qov.h"
#include "qocl.h"

#endif /* QO20W32_H */
