#ifndef QMAILGLOBAL_H
#define QMAILGLOBAL_H

#include <QtGlobal>

// Symbols of the client library are exported while it is built (QMF_INTERNAL is defined for
// its own sources only) and imported by everything that links it.
#if defined(QMF_INTERNAL)
#  define QMF_EXPORT Q_DECL_EXPORT
#else
#  define QMF_EXPORT Q_DECL_IMPORT
#endif

#endif
