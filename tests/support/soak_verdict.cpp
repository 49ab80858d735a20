// The soak run's memory verdict (see soak_verdict.h).
#include "soak_verdict.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

// Turns timed memory samples into a verdict on growth. judge_memory thins the samples to one
// minimum per cycle with cycle_minima, has theil_sen fit a median slope with an interval, and
// compares that interval with the rule's limit. The rule functions at the end start from the
// default VerdictRule and change only what differs. Nothing is kept between calls.
std::vector<MemorySample> cycle_minima(const std::vector<MemorySample>& samples, size_t per_cycle)
{
    std::vector<MemorySample> minima;
    // A step of zero would keep the loop below from ever advancing.
    if (per_cycle == 0)
        return minima;
    for (size_t start = 0; start + per_cycle <= samples.size(); start += per_cycle)
        minima.push_back(*std::min_element(samples.begin() + long(start), samples.begin() + long(start + per_cycle),
                                           [](const MemorySample& a, const MemorySample& b) { return a.kb < b.kb; }));
    return minima;
}

Trend theil_sen(const std::vector<MemorySample>& points, double z)
{
    Trend trend;
    trend.points = points.size();
    std::vector<double> slopes;
    // Pairs taken at the same time are skipped, as their slope would divide by zero; 60 turns kB
    // per second into kB per minute.
    for (size_t i = 0; i < points.size(); ++i)
        for (size_t j = i + 1; j < points.size(); ++j)
            if (points[j].seconds != points[i].seconds)
                slopes.push_back((points[j].kb - points[i].kb) / (points[j].seconds - points[i].seconds) * 60.0);
    if (slopes.empty())
        return trend;
    std::sort(slopes.begin(), slopes.end());
    const size_t count = slopes.size();
    trend.slope = count % 2 ? slopes[count / 2] : 0.5 * (slopes[count / 2 - 1] + slopes[count / 2]);
    // Sen's interval: the ranks of the slopes that bound it come from the
    // spread of Kendall's S under no trend (ties ignored: samples in kB rarely tie).
    const double n = double(points.size());
    const double spread = z * std::sqrt(n * (n - 1) * (2 * n + 5) / 18.0);
    // With 8 points at distinct times and z = 2.576 there are 28 slopes and spread is about 20.8,
    // so the ranks are 3 and 26. With 6 points the lower rank falls to 0, and the trend stays
    // unbounded.
    const double lower_rank = std::floor((double(count) - spread) / 2.0);      // 1-based
    const double upper_rank = std::ceil((double(count) + spread) / 2.0) + 1;  // 1-based
    if (lower_rank < 1 || upper_rank > double(count))
        return trend;
    trend.low = slopes[size_t(lower_rank) - 1];
    trend.high = slopes[size_t(upper_rank) - 1];
    trend.bounded = true;
    return trend;
}

MemoryJudgement judge_memory(const std::vector<MemorySample>& samples, const VerdictRule& rule)
{
    MemoryJudgement judgement;
    const std::vector<MemorySample> minima = cycle_minima(samples, rule.per_cycle);
    judgement.trend = theil_sen(minima, rule.z);
    const Trend& t = judgement.trend;
    char text[256];
    if (minima.size() < rule.min_points || !t.bounded) {
        snprintf(text, sizeof text, "%zu of %zu cycle minima for a verdict", minima.size(), rule.min_points);
        judgement.text = text;
        return judgement;
    }
    // Both comparisons are strict, so a bound equal to the limit gives unclear. At limit 32, 40 ..
    // 55 grows, 5 .. 20 is steady and 20 .. 40 is unclear.
    if (t.low > rule.limit_kb_per_min)
        judgement.verdict = MemoryVerdict::grows;
    else if (t.high < rule.limit_kb_per_min)
        judgement.verdict = MemoryVerdict::steady;
    else
        judgement.verdict = MemoryVerdict::unclear;
    // The erf term turns z back into two-sided coverage: 2.576 prints as 99 %.
    snprintf(text, sizeof text,
             "trend %+.1f %s/min (%.0f %% interval %+.1f .. %+.1f) over %zu cycle minima, limit %.0f", t.slope,
             rule.unit, 100.0 * std::erf(rule.z / std::sqrt(2.0)), t.low, t.high, t.points, rule.limit_kb_per_min);
    judgement.text = text;
    return judgement;
}

VerdictRule own_heap_rule() { return VerdictRule{}; }

VerdictRule gl_objects_rule()
{
    // The samples' kb field carries object counts under this rule.
    VerdictRule rule;
    rule.limit_kb_per_min = 1;
    rule.unit = "objects";
    return rule;
}

VerdictRule process_memory_rule()
{
    VerdictRule rule;
    rule.limit_kb_per_min = 2048;
    return rule;
}
