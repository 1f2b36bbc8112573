/** @file
 * Export macro and C linkage brackets shared by every public header. */
#ifndef QOEXPORT_H
#define QOEXPORT_H

#if defined(__GNUC__)
#define QO_API __attribute__((visibility("default")))
#else
#define QO_API
#endif

#ifdef __cplusplus
#define QO_BEGIN_DECLS extern "C" {
#define QO_END_DECLS }
#else
#define QO_BEGIN_DECLS
#define QO_END_DECLS
#endif

#endif /* QOEXPORT_H */
