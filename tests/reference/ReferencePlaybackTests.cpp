#include "reference/ReferenceLoader.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

using namespace cadenzor;
using namespace cadenzor::test;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

/** A processor that turns silence into silence, with the reference switched on. */
class ReferencePlayback : public ::testing::Test
{
protected:
    ReferencePlayback()
    {
        processor.setRateAndBufferSizeDetails (rate, blockSize);
        processor.prepareToPlay (rate, blockSize);
        setNeutral (processor);
        setRaw (processor, "ref", 1.0f);
    }

    const ReferenceTrack* load (std::unique_ptr<ReferenceTrack> track, const char* name = "ref")
    {
        const auto* raw = track.get();
        processor.installReference (std::move (track), name, {});
        return raw;
    }

    juce::AudioBuffer<float> silentBlocks (int count)
    {
        juce::AudioBuffer<float> silence (2, blockSize * count);
        silence.clear();
        return processInBlocks (processor, silence, blockSize);
    }

    CadenzorProcessor processor;
};

std::unique_ptr<ReferenceTrack> constantTrack (float value, size_t length = 48000)
{
    auto track = std::make_unique<ReferenceTrack>();
    track->left.assign (length, value);
    track->right.assign (length, value);
    track->loudnessLufs = -20.0;
    return track;
}

/** One second of silence with a single click on its first sample. */
std::unique_ptr<ReferenceTrack> clickTrack()
{
    auto track = constantTrack (0.0f);
    track->left[0] = track->right[0] = 0.5f;
    return track;
}
} // namespace

TEST_F (ReferencePlayback, ThreeLoadsInARowFreeOnlyWhatTheAudioThreadLeftBehind)
{
    const auto& handOver = processor.getReferenceHandOver();

    const auto* first = load (constantTrack (0.1f));
    silentBlocks (1);
    const auto* second = load (constantTrack (0.2f));
    silentBlocks (1);
    const auto* third = load (constantTrack (0.3f));

    EXPECT_FALSE (handOver.holds (first));
    EXPECT_TRUE (handOver.holds (second)); // played in the last block
    EXPECT_TRUE (handOver.holds (third));
    EXPECT_EQ (handOver.getPublished(), third);
}

TEST_F (ReferencePlayback, LoadsWhileNoBlockRunsKeepTheRecordStillInUse)
{
    const auto& handOver = processor.getReferenceHandOver();

    const auto* playing = load (constantTrack (0.1f));
    silentBlocks (1);
    const auto* skipped = load (constantTrack (0.2f));
    const auto* newest = load (constantTrack (0.3f));

    EXPECT_TRUE (handOver.holds (playing));
    EXPECT_FALSE (handOver.holds (skipped));
    EXPECT_TRUE (handOver.holds (newest));
}

TEST_F (ReferencePlayback, EachNewReferencePlaysFromItsFirstSample)
{
    // Let the first reference fade in fully and play for a while. Matched to the silent master,
    // it plays 24 dB down.
    load (constantTrack (0.1f));
    const auto playing = silentBlocks (100);
    EXPECT_GT (std::abs (playing.getSample (0, playing.getNumSamples() - 1)), 0.005f);

    load (clickTrack());
    const auto next = silentBlocks (1);
    // The click arrives with the first sample of the block after the load, and only there.
    EXPECT_GT (std::abs (next.getSample (0, 0)), 0.02f);
    EXPECT_GT (std::abs (next.getSample (1, 0)), 0.02f);
    for (int i = 1; i < blockSize; ++i)
        ASSERT_LT (std::abs (next.getSample (0, i)), 1.0e-6f) << i;
}

TEST_F (ReferencePlayback, NothingPlaysBeforeAReferenceIsLoaded)
{
    const auto output = silentBlocks (50);
    EXPECT_EQ (output.getMagnitude (0, output.getNumSamples()), 0.0f);
}

// The command-line master listens with one processor and renders from copies of it. A copy takes
// the chain as it stands, but never the other's reference: that one's samples belong to the other
// processor and go when it does.
TEST_F (ReferencePlayback, ACarriedOnProcessorKeepsItsOwnReference)
{
    load (constantTrack (0.1f));
    silentBlocks (100);

    CadenzorProcessor other;
    other.setRateAndBufferSizeDetails (rate, blockSize);
    other.prepareToPlay (rate, blockSize);
    setNeutral (other);
    setRaw (other, "ref", 1.0f);
    juce::AudioBuffer<float> silence (2, blockSize * 50);
    silence.clear();

    other.offline().carryOnFrom (processor);
    const auto fromOther = processInBlocks (other, silence, blockSize);
    EXPECT_EQ (fromOther.getMagnitude (0, fromOther.getNumSamples()), 0.0f);

    processor.offline().carryOnFrom (other);
    const auto fromThis = silentBlocks (50);
    EXPECT_GT (std::abs (fromThis.getSample (0, fromThis.getNumSamples() - 1)), 0.005f);
}
