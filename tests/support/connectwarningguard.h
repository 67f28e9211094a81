#ifndef CONNECTWARNINGGUARD_H
#define CONNECTWARNINGGUARD_H

// Makes every "QObject::connect:" warning (a string-based connect that named a signal or slot
// that does not exist, or a null object) fail the current test, instead of scrolling by
// unnoticed. Other messages go to the handler installed before. Call once, in initTestCase().
void installConnectWarningGuard();

#endif
