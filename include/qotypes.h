/** @file
 * Names of the records that several families share, declared once. */
#ifndef QOTYPES_H
#define QOTYPES_H

#include <stddef.h>
#include <stdint.h>

typedef struct qoxctx qoxctx;
typedef struct qoxerent qoxerent;
typedef struct qoxerstk qoxerstk;
typedef struct qoxnlent qoxnlent;
typedef struct qoxrlent qoxrlent;
typedef struct qoxprent qoxprent;
typedef struct qoxtrapblk qoxtrapblk;
typedef struct sqobstream sqobstream;

#endif /* QOTYPES_H */
