#ifndef BENCHSAMPLES_H
#define BENCHSAMPLES_H

#include <QVector>

// The measurements of one side of one figure, in whatever unit the figure is taken in. These
// machines are noisy, so figures are reported as the median and the 90th percentile of many
// samples rather than as a mean that one stall can move.
class BenchSamples
{
public:
    void add(double value);
    void append(const BenchSamples &other);
    int count() const;
    bool isEmpty() const;
    // Nearest-rank percentile, 0 < p <= 100; 0 when there are no samples.
    double percentile(double p) const;
    double median() const;
    double p90() const;
    double lowest() const;
    double highest() const;

private:
    QVector<double> m_values;
};

#endif
