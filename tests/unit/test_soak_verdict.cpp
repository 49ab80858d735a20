// The soak run's memory verdict: Theil-Sen fit and interval, cycle minima, and
// the verdict on series shaped like those the soak measures (levels a few MB
// apart that last a minute, single high samples) with and without a leak.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "soak_verdict.h"

namespace {

// Samples every 10 s: base + growth + noise as the soak meets it. The noise
// jumps to a level up to level_kb higher and stays there for one to six
// samples, and one sample in twenty is a spike of some MB (a frame's working
// memory caught in the reading).
std::vector<MemorySample> soak_series(double minutes, double growth_kb_per_min, double level_kb, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<MemorySample> samples;
    double level = 0;
    int level_left = 0;
    for (double t = 0; t < minutes * 60; t += 10) {
        if (level_left-- <= 0) {
            level = random() % 2 ? double(random() % 1000) / 1000.0 * level_kb : 0;
            level_left = 1 + int(random() % 6);
        }
        const double spike = random() % 20 == 0 ? 3000 + double(random() % 8000) : 0;
        samples.push_back({t, 160000 + growth_kb_per_min * t / 60 + level + spike});
    }
    return samples;
}

TEST(TheilSen, AnExactLineGivesItsSlopeWithNoSpread)
{
    std::vector<MemorySample> line;
    for (int i = 0; i < 20; ++i)
        line.push_back({60.0 * i, 1000 + 12.5 * i});
    const Trend t = theil_sen(line, 2.576);
    EXPECT_DOUBLE_EQ(t.slope, 12.5);
    ASSERT_TRUE(t.bounded);
    EXPECT_DOUBLE_EQ(t.low, 12.5);
    EXPECT_DOUBLE_EQ(t.high, 12.5);
}

TEST(TheilSen, AQuarterOfStrayPointsDoesNotMoveTheSlopeFar)
{
    std::vector<MemorySample> points;
    for (int i = 0; i < 40; ++i)
        points.push_back({60.0 * i, 5000 + 20.0 * i + (i % 4 == 1 ? 9000.0 * ((i / 4) % 2 ? 1 : -1) : 0)});
    const Trend t = theil_sen(points, 2.576);
    EXPECT_NEAR(t.slope, 20.0, 2.0);
    ASSERT_TRUE(t.bounded);
    EXPECT_LE(t.low, 20.0);
    EXPECT_GE(t.high, 20.0);
}

TEST(TheilSen, TooFewPointsHaveNoInterval)
{
    const Trend t = theil_sen({{0, 1}, {60, 2}, {120, 3}}, 2.576);
    EXPECT_DOUBLE_EQ(t.slope, 60.0 / 60.0);
    EXPECT_FALSE(t.bounded);
}

TEST(CycleMinima, TheLeastOfEachWholeCycleWithItsTime)
{
    const std::vector<MemorySample> samples = {{0, 5}, {10, 3}, {20, 4}, {30, 9}, {40, 7}, {50, 8}, {60, 1}};
    const std::vector<MemorySample> minima = cycle_minima(samples, 3);
    ASSERT_EQ(minima.size(), 2u);  // the last sample alone is no cycle
    EXPECT_DOUBLE_EQ(minima[0].seconds, 10);
    EXPECT_DOUBLE_EQ(minima[0].kb, 3);
    EXPECT_DOUBLE_EQ(minima[1].seconds, 40);
    EXPECT_DOUBLE_EQ(minima[1].kb, 7);
}

struct SeriesCase {
    const char* name;
    double minutes, growth_kb_per_min, level_kb;
    MemoryVerdict expected;
    bool or_unclear;  // noise this wide may leave the question open, but never shows a leak
};

// CTest lists each case with its parameter: print its name, not its bytes.
void PrintTo(const SeriesCase& c, std::ostream* os) { *os << c.name; }

class MemoryVerdictOnSeries : public testing::TestWithParam<SeriesCase> {};

// Several noise draws for each case: the verdict must not hang on one lucky series.
TEST_P(MemoryVerdictOnSeries, Holds)
{
    const SeriesCase& c = GetParam();
    for (unsigned seed = 1; seed <= 20; ++seed) {
        const MemoryJudgement j = judge_memory(soak_series(c.minutes, c.growth_kb_per_min, c.level_kb, seed));
        if (c.or_unclear && j.verdict == MemoryVerdict::unclear)
            continue;
        EXPECT_EQ(int(j.verdict), int(c.expected)) << "seed " << seed << ": " << j.text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Soak, MemoryVerdictOnSeries,
    testing::Values(
        // Half an hour of noise alone, levels as seen with llvmpipe (1.5 MB) and worse.
        SeriesCase{"Steady", 28, 0, 1500, MemoryVerdict::steady, false},
        SeriesCase{"SteadyUnderWideLevels", 28, 0, 6000, MemoryVerdict::steady, true},
        // Growth below the limit is no leak.
        SeriesCase{"SlowGrowth", 28, 8, 1500, MemoryVerdict::steady, false},
        // 4 kB a frame at only 2 frames/s; 4 kB a resize at 30 resizes a minute.
        SeriesCase{"LeakPerFrame", 28, 480, 1500, MemoryVerdict::grows, false},
        SeriesCase{"LeakPerResize", 28, 120, 1500, MemoryVerdict::grows, false},
        SeriesCase{"LeakPerResizeUnderWideLevels", 28, 120, 6000, MemoryVerdict::grows, false},
        // Caught well before the end of a run: ten minutes of a leak per frame.
        SeriesCase{"LeakPerFrameTenMinutes", 10, 480, 1500, MemoryVerdict::grows, false},
        // A minute of samples decides nothing.
        SeriesCase{"OneMinute", 1, 0, 1500, MemoryVerdict::undecided, false}),
    [](const testing::TestParamInfo<SeriesCase>& info) { return std::string(info.param.name); });

TEST(MemoryVerdict, ALevelThatComesAndGoesIsNoLeak)
{
    // Ten minutes five MB higher in the middle of the run, then back.
    std::vector<MemorySample> samples = soak_series(28, 0, 1500, 7);
    for (MemorySample& s : samples)
        if (s.seconds >= 600 && s.seconds < 1200)
            s.kb += 5000;
    EXPECT_NE(int(judge_memory(samples).verdict), int(MemoryVerdict::grows)) << judge_memory(samples).text;
}

TEST(MemoryVerdict, AFewStepsThatStayAreNoLeak)
{
    // As a 30-minute run under load showed: 200 kB more after 13 minutes and
    // 150 kB more after 17 (the allocator's and the driver's state settling),
    // flat before and after. With noise as wide as the series' the question
    // may stay open, but the steps never read as a leak.
    for (unsigned seed = 1; seed <= 20; ++seed) {
        std::vector<MemorySample> samples = soak_series(28, 0, 1500, seed);
        for (MemorySample& s : samples)
            s.kb += (s.seconds >= 13 * 60 ? 200 : 0) + (s.seconds >= 17 * 60 ? 150 : 0);
        const MemoryJudgement j = judge_memory(samples);
        EXPECT_NE(int(j.verdict), int(MemoryVerdict::grows)) << "seed " << seed << ": " << j.text;
    }
}

}  // namespace

namespace {

// A figure counted exactly (the viewer's own heap or GL objects): a step
// every so often as a leak adds to it, nothing else.
std::vector<MemorySample> exact_series(double minutes, double per_minute)
{
    std::vector<MemorySample> samples;
    for (double t = 0; t < minutes * 60; t += 10)
        samples.push_back({t, 39464 + std::floor(per_minute * t / 60)});
    return samples;
}

// The process's memory as Mesa's driver leaves it at the quiet moments: a
// level that holds zero to four window-sized buffers (11.5 MB each at
// 800 x 450) and changes every two to ten minutes, under the noise above.
std::vector<MemorySample> driver_level_series(double minutes, double growth_kb_per_min, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<MemorySample> samples = soak_series(minutes, growth_kb_per_min, 1500, seed);
    double level = 0, next_change = 0;
    for (MemorySample& s : samples) {
        if (s.seconds >= next_change) {
            level = 11500.0 * double(random() % 5);
            next_change = s.seconds + 120 + double(random() % 480);
        }
        s.kb += level;
    }
    return samples;
}

struct RuleCase {
    const char* name;
    VerdictRule rule;
    std::vector<MemorySample> samples;
    MemoryVerdict expected;
};

TEST(MemoryVerdict, EachFigureByItsRule)
{
    const RuleCase cases[] = {
        // The viewer's own heap, exact: 4 kB a resize at 60 resizes a minute
        // is caught within ten minutes; a flat heap is cleared.
        {"own heap, a leak per resize", own_heap_rule(), exact_series(10, 240), MemoryVerdict::grows},
        {"own heap, flat", own_heap_rule(), exact_series(28, 0), MemoryVerdict::steady},
        // A texture left behind every ten resizes, or none.
        {"GL objects, six a minute", gl_objects_rule(), exact_series(10, 6), MemoryVerdict::grows},
        {"GL objects, none", gl_objects_rule(), exact_series(28, 0), MemoryVerdict::steady},
        // The process: 8 MB a minute (a window-sized buffer every
        // ninety seconds) shows through the driver's levels.
        {"process, gross growth", process_memory_rule(), driver_level_series(28, 8000, 3), MemoryVerdict::grows},
    };
    for (const RuleCase& c : cases) {
        const MemoryJudgement j = judge_memory(c.samples, c.rule);
        EXPECT_EQ(int(j.verdict), int(c.expected)) << c.name << ": " << j.text;
    }
}

TEST(MemoryVerdict, TheDriversLevelsAreNoLeakOfTheProcess)
{
    for (unsigned seed = 1; seed <= 20; ++seed) {
        const MemoryJudgement j = judge_memory(driver_level_series(28, 0, seed), process_memory_rule());
        EXPECT_NE(int(j.verdict), int(MemoryVerdict::grows)) << "seed " << seed << ": " << j.text;
    }
}

}  // namespace
