/*
 * Looks a daemon code up in a constant table of ranges and returns the result as a QMF error code.
 * The first range that holds the code decides, and a code in none of them gets the default.
 * Nonzero results are logged.
 */
#include "statuserrorcode.h"

#include <qmaillog.h>

namespace {

using ErrorCode = QMailServiceAction::Status::ErrorCode;

// Inclusive ranges of daemon codes; anything not listed is a configuration problem.
struct CodeRange
{
    int first;
    int last;
    int result;
};

// The ranges do not overlap, so their order is free; if two did, the earlier would win. Gaps
// matter: 4006 and 4008 give 0, but 4007 falls through to 1037. Code 0 is not a success here: it
// gives 1030.
constexpr CodeRange codeTable[] = {
    {200, 200, 0},       {1001, 1001, 0},     {4001, 4006, 0},     {4008, 4012, 0},
    {4015, 4015, 0},

    {5, 5, 1026},         {403, 403, 1026},     {60099, 60099, 1026}, {60101, 60102, 1026},
    {60199, 60199, 1026}, {60205, 60205, 1026}, {60299, 60299, 1026}, {60301, 60302, 1026},
    {60399, 60399, 1026},

    {500, 500, 1027},     {999, 999, 1027},

    {401, 401, 1029},     {60201, 60201, 1029}, {60204, 60204, 1029},

    {0, 0, 1030},         {1030, 1030, 1030},

    {1, 1, 1031},         {507, 507, 1031},

    {3, 3, 1034},         {902, 902, 1034},     {60001, 60003, 1034}, {60103, 60103, 1034},
    {60203, 60203, 1034},

    {60007, 60007, 1036},

    {400, 400, 1038},     {404, 404, 1038},

    {501, 501, 1039},     {1006, 1007, 1039},   {1015, 1015, 1039},

    {901, 901, 1040},     {6008, 6008, 1040},   {60004, 60005, 1040}, {60104, 60104, 1040},
};

constexpr int defaultResult = 1037;

} // namespace

QMailServiceAction::Status::ErrorCode statusErrorCode(int code)
{
    int result = defaultResult;
    for (const CodeRange &range : codeTable) {
        if (code >= range.first && code <= range.last) {
            result = range.result;
            break;
        }
    }
    if (result != 0)
        qMailLog(Messaging) << "QMailServiceAction::Status::ErrorCode(" << code << ") is " << result;
    return static_cast<ErrorCode>(result);
}
