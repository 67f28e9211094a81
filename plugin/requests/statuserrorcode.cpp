/*
 * Translates result codes between the daemon's numbers and QMF's error codes, using one constant
 * table for each direction. A daemon number is matched against ranges and falls back to a
 * configuration error; a QMF code is matched exactly and falls back to the daemon's cancel number.
 * The time-out code takes the second path, and its number is also listed in the first table so
 * that it can come back as a time-out. No state is kept between calls.
 */
#include "statuserrorcode.h"

#include <zelqmfcompat.h>

namespace {

using Status = QMailServiceAction::Status;
using ErrorCode = Status::ErrorCode;

struct CodeRange
{
    // Both ends belong to the range: {4008, 4012} takes 4008 and 4012, while 4007 lies in no row.
    // A single code repeats its number.
    int first;
    int last;
    ErrorCode result;
};

// Inclusive ranges of daemon codes; anything not listed is a configuration problem.
const CodeRange codeTable[] = {
    {200, 200, Status::ErrNoError},            {1001, 1001, Status::ErrNoError},
    {4001, 4006, Status::ErrNoError},          {4008, 4012, Status::ErrNoError},
    {4015, 4015, Status::ErrNoError},

    {5, 5, Status::ErrSystemError},            {403, 403, Status::ErrSystemError},
    {60099, 60099, Status::ErrSystemError},    {60101, 60102, Status::ErrSystemError},
    {60199, 60199, Status::ErrSystemError},    {60205, 60205, Status::ErrSystemError},
    {60299, 60299, Status::ErrSystemError},    {60301, 60302, Status::ErrSystemError},
    {60399, 60399, Status::ErrSystemError},

    {500, 500, Status::ErrInternalServer},     {999, 999, Status::ErrInternalServer},

    {401, 401, Status::ErrLoginFailed},        {60201, 60201, Status::ErrLoginFailed},
    {60204, 60204, Status::ErrLoginFailed},

    {0, 0, Status::ErrCancel},                 {1030, 1030, Status::ErrCancel},

    {1, 1, Status::ErrFileSystemFull},         {507, 507, Status::ErrFileSystemFull},

    {3, 3, Status::ErrNoConnection},           {902, 902, Status::ErrNoConnection},
    {60001, 60003, Status::ErrNoConnection},   {60103, 60103, Status::ErrNoConnection},
    {60203, 60203, Status::ErrNoConnection},

    {60007, 60007, Status::ErrConnectionNotReady},

    {400, 400, Status::ErrInvalidAddress},     {404, 404, Status::ErrInvalidAddress},

    {501, 501, Status::ErrInvalidData},        {1006, 1007, Status::ErrInvalidData},
    {1015, 1015, Status::ErrInvalidData},

    {901, 901, Status::ErrTimeout},            {6008, 6008, Status::ErrTimeout},
    {60004, 60005, Status::ErrTimeout},        {60104, 60104, Status::ErrTimeout},
    // ErrTimeout as the daemon numbers it: the code of a call that ran out.
    {1040, 1040, Status::ErrTimeout},
};

// An unlisted code thus counts as a failure: -1, the daemon's refusal, matches no row and ends as
// ErrConfiguration.
const ErrorCode defaultResult = Status::ErrConfiguration;

// QMF's error codes as the daemon numbers them (QMF's Qt 5 generation).
struct DaemonNumber
{
    ErrorCode code;
    int number;
};

// Not the inverse of codeTable: 0 is ErrNoError here, but codeTable reads 0 as ErrCancel.
const DaemonNumber daemonNumbers[] = {
    {Status::ErrNoError, 0},
    {Status::ErrNotImplemented, 1024},
    {Status::ErrFrameworkFault, 1025},
    {Status::ErrSystemError, 1026},
    {Status::ErrInternalServer, 1027},
    {Status::ErrUnknownResponse, 1028},
    {Status::ErrLoginFailed, 1029},
    {Status::ErrCancel, 1030},
    {Status::ErrFileSystemFull, 1031},
    {Status::ErrNonexistentMessage, 1032},
    {Status::ErrEnqueueFailed, 1033},
    {Status::ErrNoConnection, 1034},
    {Status::ErrConnectionInUse, 1035},
    {Status::ErrConnectionNotReady, 1036},
    {Status::ErrConfiguration, 1037},
    {Status::ErrInvalidAddress, 1038},
    {Status::ErrInvalidData, 1039},
    {Status::ErrTimeout, 1040},
    {Status::ErrInternalStateReset, 1041},
};

} // namespace

QMailServiceAction::Status::ErrorCode statusErrorCode(int code)
{
    ErrorCode result = defaultResult;
    for (const CodeRange &range : codeTable) {
        // The first matching row wins. No two rows overlap, so their order is free; an overlapping
        // row would make it matter.
        if (code >= range.first && code <= range.last) {
            result = range.result;
            break;
        }
    }
    if (result != Status::ErrNoError) {
        qMailLog(Messaging) << "QMailServiceAction::Status::ErrorCode(" << code << ") is " << int(result);
    }
    return result;
}

// The fallback calls this function again and ends only because ErrCancel has a row of its own;
// without that row it would recurse forever.
int daemonErrorCode(QMailServiceAction::Status::ErrorCode code)
{
    for (const DaemonNumber &entry : daemonNumbers) {
        if (entry.code == code)
            return entry.number;
    }
    // A code this table does not know cannot be a cancellation reason the daemon understands;
    // the daemon's own cancel code is the closest truth.
    return daemonErrorCode(Status::ErrCancel);
}

int timedOutCode()
{
    // Yields 1040. Were that number changed in daemonNumbers alone, statusErrorCode would no
    // longer find its ErrTimeout row.
    return daemonErrorCode(Status::ErrTimeout);
}
