#ifndef POSTEDEVENTS_H
#define POSTEDEVENTS_H

// Returns once every event posted to this thread before the call has been delivered, queued
// calls, zero-delay single shots (Qt posts them as queued calls) and the deferred deletions
// they cause included: a queued call made now runs only after them. The
// synchronisation point for "nothing more happens on the next pass of the event loop", where a
// fixed wait would only make that likely. False if the event loop did not get there in time.
bool waitForPostedEvents(int timeoutMs = 5000);

#endif
