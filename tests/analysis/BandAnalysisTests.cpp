#include "analysis/BandAnalysis.h"
#include "dsp/Tuning.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace cadenzor;

TEST (BandAnalysis, BinRangesOfPublishedExamples)
{
    struct Case
    {
        double centre;
        int n;
        double fs;
        int lo, hi;
    };
    const Case cases[] = {
        { 1000.0, 4096, 48000.0, 76, 96 }, // bins 76 .. 95
        { 20.0, 4096, 48000.0, 1, 2 },     // the lowest bands get one bin, never bin 0
        { 25.0, 4096, 48000.0, 1, 3 },
        { 20000.0, 4096, 48000.0, 1520, 1916 },
        { 20000.0, 4096, 22050.0, 3309, 2048 }, // above Nyquist: an empty range
    };
    for (const auto& c : cases)
    {
        const auto r = bandBins (c.centre, c.n, c.fs);
        EXPECT_EQ (r.lo, c.lo) << c.centre << " at " << c.fs;
        EXPECT_EQ (r.hi, c.hi) << c.centre << " at " << c.fs;
    }
}

TEST (BandAnalysis, SilenceReadsMinus200EverywhereAndASineLandsInItsBand)
{
    BandAnalyser analyser;
    BandLevels levels {};
    std::vector<float> samples (4096, 0.0f);
    analyser.analyse (samples.data(), 4096, 48000.0, levels);
    for (const auto level : levels)
        EXPECT_NEAR (level, -200.0, 1e-9);

    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = (float) std::sin (2.0 * 3.141592653589793 * 1000.0 * (double) i / 48000.0);
    analyser.analyse (samples.data(), 4096, 48000.0, levels);
    const auto loudest = std::max_element (levels.begin(), levels.end()) - levels.begin();
    EXPECT_EQ (tuning::bandCentreHz[(size_t) loudest], 1000.0);
    EXPECT_GT (levels[17], levels[14] + 40.0);
}
