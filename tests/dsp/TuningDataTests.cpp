#include "dsp/Tuning.h"
#include "tuning/TuningMask.h"
#include "tuning/TuningValues.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cadenzor
{
namespace
{

    namespace masking = tuning::masking;

    /** One voicing constant as the plug-in sees it (unmasked at load) beside its readable source. */
    struct Constant
    {
        std::string_view name;
        std::span<const double> loaded;
        std::span<const double> readable;
    };

#define CADENZOR_TABLE(name) \
    Constant { #name, tuning::name, tuning::values::name }
#define CADENZOR_SCALAR(name) \
    Constant { #name, std::span < const double>(&tuning::name, 1), std::span < const double>(&tuning::values::name, 1) }

    std::vector<Constant> allConstants()
    {
        return {
            CADENZOR_TABLE (bandCentreHz),
            CADENZOR_TABLE (signatureCurve),
            CADENZOR_TABLE (fitTargetSpectrum),
            CADENZOR_SCALAR (targetLevelClub),
            CADENZOR_SCALAR (targetLevelSignature),
            CADENZOR_SCALAR (targetLevelStreaming),
            CADENZOR_SCALAR (fitLevelDb),
            CADENZOR_SCALAR (fitOffsetDb),
            CADENZOR_SCALAR (dynamicsOffsetDb),
            CADENZOR_SCALAR (glueThresholdOffsetDb),
            CADENZOR_SCALAR (glueRatioFull),
            CADENZOR_SCALAR (glueAttackSeconds),
            CADENZOR_SCALAR (glueReleaseSeconds),
            CADENZOR_SCALAR (glueDetectorSeconds),
            CADENZOR_SCALAR (warmthDriveFull),
            CADENZOR_SCALAR (ceilingExactDb),
            CADENZOR_SCALAR (ceilingSafeDb),
            CADENZOR_SCALAR (clipDepthDb),
        };
    }

#undef CADENZOR_TABLE
#undef CADENZOR_SCALAR

    std::uint64_t bits (double value)
    {
        return std::bit_cast<std::uint64_t> (value);
    }

    TEST (TuningData, EveryConstantLoadsAsItsReadableValueBitForBit)
    {
        for (const auto& constant : allConstants())
        {
            ASSERT_EQ (constant.loaded.size(), constant.readable.size()) << constant.name;

            for (std::size_t i = 0; i < constant.readable.size(); ++i)
                EXPECT_EQ (bits (constant.loaded[i]), bits (constant.readable[i])) << constant.name << "[" << i << "]";
        }
    }

    TEST (TuningData, BandCentresAscendThroughTheAudibleRange)
    {
        const auto& bands = tuning::bandCentreHz;

        ASSERT_EQ (bands.size(), 31u);
        EXPECT_GE (bands.front(), 20.0);
        EXPECT_LE (bands.back(), 20000.0);

        for (std::size_t i = 1; i < bands.size(); ++i)
            EXPECT_LT (bands[i - 1], bands[i]) << "band " << i;
    }

    TEST (TuningData, SignatureCurveIsGentleAndSmooth)
    {
        static constexpr double maxBoostOrCutDb = 3.0;
        static constexpr double maxStepDb = 1.0;
        const auto& curve = tuning::signatureCurve;

        for (std::size_t i = 0; i < curve.size(); ++i)
            EXPECT_LE (std::abs (curve[i]), maxBoostOrCutDb) << "band " << i;

        for (std::size_t i = 1; i < curve.size(); ++i)
            EXPECT_LT (std::abs (curve[i] - curve[i - 1]), maxStepDb) << "bands " << i - 1 << " to " << i;
    }

    TEST (TuningData, FitTargetIsFiniteAndSharesTheBandGrid)
    {
        ASSERT_EQ (tuning::fitTargetSpectrum.size(), tuning::bandCentreHz.size());

        for (const auto level : tuning::fitTargetSpectrum)
            EXPECT_TRUE (std::isfinite (level));
    }

    TEST (TuningData, ThePageDrawsTheSignatureSoundTheFitAimsFor)
    {
        // The page the plug-in serves, as compiled in: its "Signature sound" curve is a table of
        // its own, which goes stale silently whenever the fit target is tuned again.
        int size = 0;
        const auto* data = BinaryData::getNamedResource ("index_html", size);
        ASSERT_NE (data, nullptr);
        const std::string_view page (data, (size_t) size);
        const std::string_view opening = "var SHAPE = [";
        const auto start = page.find (opening);
        ASSERT_NE (start, std::string_view::npos) << "the page has no SHAPE table";
        const auto end = page.find (']', start);
        ASSERT_NE (end, std::string_view::npos);
        const std::string table (page.substr (start + opening.size(), end - start - opening.size()));

        std::vector<double> drawn;
        for (const char* at = table.c_str(); *at != '\0';)
        {
            char* next = nullptr;
            drawn.push_back (std::strtod (at, &next));
            ASSERT_NE (next, at) << "unreadable entry " << drawn.size() << " of the page's SHAPE";
            at = next;
            while (*at == ',' || *at == ' ' || *at == '\n' || *at == '\r')
                ++at;
        }

        ASSERT_EQ (drawn.size(), tuning::fitTargetSpectrum.size());
        for (size_t k = 0; k < drawn.size(); ++k)
            EXPECT_NEAR (drawn[k], tuning::fitTargetSpectrum[k], 0.05) << "band " << k;
    }

    TEST (TuningMask, MaskWordsFollowTheSplitmix64Sequence)
    {
        // Reference outputs of splitmix64 started from state 0: element i of seed 0 is output i.
        static constexpr std::uint64_t reference[] { 0xE220A8397B1DCDAFull, 0x6E789E6AA1B965F4ull, 0x06C45D188009454Full };

        for (std::size_t i = 0; i < std::size (reference); ++i)
            EXPECT_EQ (masking::maskWord (0, i + 1), reference[i]) << "output " << i;
    }

    TEST (TuningMask, RoundTripsAwkwardBitPatternsAndNeverStoresThemPlain)
    {
        using limits = std::numeric_limits<double>;
        const double awkward[] {
            0.0, -0.0, limits::denorm_min(), -limits::denorm_min(), limits::min(), limits::max(), limits::lowest(),
            limits::infinity(), -limits::infinity(), std::bit_cast<double> (0x7FF8DEADBEEF0001ull), -9.4, 20000.0
        };
        const std::uint64_t seeds[] { masking::seedFor ("bandCentreHz"), masking::seedFor ("clipDepthDb"), 1, ~0ull };

        for (const auto seed : seeds)
        {
            for (std::size_t index : { 0u, 1u, 30u })
            {
                for (const auto value : awkward)
                {
                    const auto stored = masking::mask (value, seed, index);
                    EXPECT_NE (stored, bits (value)) << value << " seed " << seed << " index " << index;
                    EXPECT_EQ (bits (masking::unmask (stored, seed, index)), bits (value)) << value << " seed " << seed << " index " << index;
                }
            }
        }
    }

    TEST (TuningMask, UnmaskTableUsesEachElementsOwnMask)
    {
        static constexpr std::uint64_t seed = 0x0123456789ABCDEFull;
        const double plain[] { 1.0, 1.0, -2.5, 0.0 };
        volatile std::uint64_t stored[std::size (plain)] {};

        for (std::size_t i = 0; i < std::size (plain); ++i)
            stored[i] = masking::mask (plain[i], seed, i);

        const auto unmasked = masking::unmaskTable (stored, seed);

        for (std::size_t i = 0; i < std::size (plain); ++i)
            EXPECT_EQ (bits (unmasked[i]), bits (plain[i])) << "element " << i;
    }

    // What the generated code stores: no word may reveal a readable value, and equal values (the
    // signature and fit levels, the repeated points of the curve) must not show up as equal words.
    TEST (TuningMask, StoredWordsAreAllDistinctAndNoneIsAReadableBitPattern)
    {
        std::set<std::uint64_t> plainWords, storedWords;
        std::size_t wordCount = 0;

        for (const auto& constant : allConstants())
            for (const auto value : constant.readable)
                plainWords.insert (bits (value));

        for (const auto& constant : allConstants())
        {
            const auto seed = masking::seedFor (constant.name);

            for (std::size_t i = 0; i < constant.readable.size(); ++i)
            {
                const auto stored = masking::mask (constant.readable[i], seed, i);
                EXPECT_EQ (plainWords.count (stored), 0u) << constant.name << "[" << i << "]";
                storedWords.insert (stored);
                ++wordCount;
            }
        }

        EXPECT_EQ (storedWords.size(), wordCount);
    }

} // namespace
} // namespace cadenzor
