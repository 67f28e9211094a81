/*
 * Keeps one side's samples in arrival order and works out order statistics on request. Percentiles
 * sort a copy, so adding and querying can be mixed freely.
 */
#include "benchsamples.h"

#include <algorithm>
#include <cmath>

void BenchSamples::add(double value)
{
    m_values.append(value);
}

void BenchSamples::append(const BenchSamples &other)
{
    m_values += other.m_values;
}

int BenchSamples::count() const
{
    return m_values.size();
}

bool BenchSamples::isEmpty() const
{
    return m_values.isEmpty();
}

double BenchSamples::percentile(double p) const
{
    if (m_values.isEmpty())
        return 0;
    QVector<double> sorted = m_values;
    std::sort(sorted.begin(), sorted.end());
    // The median of 5 samples has rank ceil(2.5) = 3, index 2. The clamp keeps the rank within 1
    // and the count.
    const int rank = int(std::ceil(p / 100.0 * sorted.size()));
    return sorted.at(std::clamp(rank, 1, int(sorted.size())) - 1);
}

double BenchSamples::median() const
{
    return percentile(50);
}

double BenchSamples::p90() const
{
    return percentile(90);
}

double BenchSamples::lowest() const
{
    return m_values.isEmpty() ? 0 : *std::min_element(m_values.cbegin(), m_values.cend());
}

double BenchSamples::highest() const
{
    return m_values.isEmpty() ? 0 : *std::max_element(m_values.cbegin(), m_values.cend());
}
