/** @file
 * Message catalogues: open a catalogue file and hand its handle to qoxcreate as the message environment. */
#ifndef QOMSG_H
#define QOMSG_H

#include <stdint.h>

#include "qoexport.h"

QO_BEGIN_DECLS

/** Opens the catalogue at path, or, for a null path, the catalogue named by
 * the environment variable QO_MSGFILE.  Returns its handle, 0 when there is
 * no such file or it cannot be read.
 *
 * A catalogue is a text file of lines; blanks and tabs at either end of a
 * line, and a carriage return before its newline, are dropped.
 *   - Blank lines and lines starting with "#" are ignored.
 *   - "[NAME]" starts the section of the root name NAME (no blanks or
 *     brackets inside).  A section named again continues.  A malformed
 *     section line is ignored together with the lines after it, up to the
 *     next good section line.
 *   - "key = text" gives the message text of key in the current section.
 *     A key is letters and digits: the code's five family letters followed
 *     by its number in decimal ("qoxer3"; the family qox with number 2 is
 *     "qoxaa2").  Blanks around the "=" are dropped.  In a text, a
 *     backslash followed by "n" stands for a newline and two backslashes for
 *     one; any other backslash stands for itself.  When a section gives a
 *     key twice, the later line wins.
 *   - Any other line (no "=", an empty or odd key, a text before the first
 *     section) is ignored.
 * Keys and root names compare exactly, case included. */
QO_API uintptr_t msgcat_open(const char *path);
/** Releases a catalogue and any scope of it still open; 0 is ignored. */
QO_API void msgcat_close(uintptr_t handle);

QO_END_DECLS

#endif /* QOMSG_H */
