/*
 * Silences Qt's logging for the fuzz targets, and turns a fatal message or a failed expectation
 * into one line on stderr followed by abort().
 */
#include "fuzzinput.h"

#include <QtGlobal>

#include <cstdio>
#include <cstdlib>

namespace {

void quietHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "fatal: %s\n", qPrintable(message));
        std::abort();
    }
}

}

void installQuietMessageHandler()
{
    qInstallMessageHandler(quietHandler);
}

void fuzzFailed(const char *condition, const char *file, int line)
{
    std::fprintf(stderr, "%s:%d: expectation failed: %s\n", file, line, condition);
    std::abort();
}
