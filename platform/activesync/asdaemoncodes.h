#ifndef ASDAEMONCODES_H
#define ASDAEMONCODES_H

// The numbers with which the daemon answers and completes requests, and the fixed options of
// its mailbox search. One definition for the daemon and its clients.
namespace Activesync {

// The code of a requestCompleted for a request that ended well.
inline constexpr int ResultOk = 200;
// A second success code of the daemon; the result-code table maps it to "no error" as it does 200.
inline constexpr int ResultOkOther = 1001;
// A code after which a client's waiting ends without an error report, although the result-code
// table does not count it as a success.
inline constexpr int ResultEndedUnmapped = -1000;
// The reply of a request method whose call the daemon refused; clients report a call that
// failed on the bus under the same code.
inline constexpr int ResultRefused = -1;
// The identifier of a request that the daemon has not been asked for yet. The daemon never
// hands it out.
inline constexpr int NoRequestId = -2;

// SearchQuery::searchType of a search in the mailbox's own folders.
inline constexpr int SearchTypeMailbox = 1;
// SearchMailboxOptions::bodyType of results with HTML bodies.
inline constexpr int BodyTypeHtml = 2;

}

#endif
