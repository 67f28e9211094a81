#ifndef BENCHREPORT_H
#define BENCHREPORT_H

#include "benchsamples.h"

#include <QList>
#include <QString>

#include <functional>

// One line of the table that bench/run prints: a figure, the plugin's value, its raw counterpart,
// their ratio, the target and whether it is met. Each benchmark program writes its lines to
// standard output, tab-separated and marked "row", and anything else it has to say to standard
// error, so the script can collect the lines of every program into one table.
namespace BenchReport {

// "658 µs (p90 702)": the median and the 90th percentile, scaled and with the unit.
QString medianAndP90(const BenchSamples &samples, double scale, const QString &unit, int decimals = 0);
// For throughputs, where the bad tail is the low one: the median and the 10th percentile.
QString medianAndP10(const BenchSamples &samples, double scale, const QString &unit, int decimals = 0);
QString number(double value, int decimals);
// For a figure taken as the median of block medians: "312 us (blocks 298 to 330)", the median
// of the blocks' medians and their lowest and highest, so the spread between blocks shows.
QString blockMedians(const BenchSamples &medians, double scale, const QString &unit, int decimals = 0);

void row(const QString &figure, const QString &plugin, const QString &raw, const QString &ratio,
         const QString &target, bool met);
// A line that shows a measurement without a target of its own (the target is on another line).
void info(const QString &figure, const QString &plugin, const QString &raw, const QString &ratio);
// A figure that could not be taken this run, with the reason in place of the values.
void missing(const QString &figure, const QString &reason, const QString &target);

// Benchmark size knobs, from the environment, so a quick look can run fewer rounds.
int setting(const char *name, int defaultValue);
// The sizes a figure is taken at: those listed in the variable `name` ("10,100,..."), in rising
// order, for a profile, or else `defaults`.
QList<int> sizes(const char *name, const QList<int> &defaults);
// How many blocks a figure's samples are taken in ("ZELBENCH_BLOCKS").
int blocks();
// How many blocks the per-action figures take ("ZELBENCH_ACTION_BLOCKS", at least 9): a figure
// that is the median of block medians needs enough blocks that two or three slow ones, when a
// colleague's build takes the machine, cannot move it.
int actionBlocks();

// Runs both sides of one block of a figure, `first` first in even blocks and `second` first in
// odd ones: alternating which side goes first cancels a drift of the machine over the run.
void runInTurn(int block, const std::function<void()> &first, const std::function<void()> &second);

} // namespace BenchReport

#endif
