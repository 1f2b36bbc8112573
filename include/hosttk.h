/** @file
 * The host toolkit: memory for texts and records handed to the host, and
 * the host's root value. */
#ifndef HOSTTK_H
#define HOSTTK_H

#include <stdint.h>

#include "qoexport.h"

QO_BEGIN_DECLS

/** A toolkit context.  Every block it hands out belongs to it until freed,
 * and hosttk_destroy frees the blocks still out. */
typedef struct hosttk hosttk;

/** A new context with no root set, or null when memory runs out. */
QO_API hosttk *hosttk_create(void);
/** Frees the context and every block still out; null does nothing. */
QO_API void hosttk_destroy(hosttk *tk);

/** size bytes (at least one), or null for a null context or when the
 * allocation fails. */
QO_API void *hosttk_alloc(hosttk *tk, uint32_t size);
/** Returns a block of the context; a null block does nothing. */
QO_API void hosttk_free(hosttk *tk, void *block);

/** Once a root is set: stores a root handle (never equal to the root value)
 * in *out and returns 0.  Before, or for a null context or out: returns
 * non-zero and leaves *out untouched. */
QO_API int32_t hosttk_lookup(hosttk *tk, uintptr_t *out);
/** The root value for a handle hosttk_lookup gave, else 0. */
QO_API uintptr_t hosttk_convert(hosttk *tk, uintptr_t handle);
/** Sets the root value. */
QO_API void hosttk_setroot(hosttk *tk, uintptr_t value);

/** For tests: the blocks out, and a one-time failure of the nth allocation
 * from now (0 = none). */
QO_API int32_t hosttk_live(const hosttk *tk);
QO_API void hosttk_failat(hosttk *tk, int32_t n);

QO_END_DECLS

#endif /* HOSTTK_H */
