// A project mastered with "Click To Master Now!" keeps its fit: the tone corrections and the
// loudness guard come back with the saved state, so a reopened project sounds as it did.

#include "cadenzor/DemoClip.h"
#include "realtime/AllocationCounter.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <thread>

using namespace cadenzor::test;
using cadenzor::ListeningFit;

namespace cadenzor
{
void PrintTo (const ListeningFit& fit, std::ostream* out)
{
    *out << "{ low " << fit.tone.lowDb << ", high " << fit.tone.highDb << ", tilt " << fit.tone.tiltDb << " dB, guard "
         << (fit.guardWatching ? juce::String (fit.guardReferenceLufs) + " LUFS" : juce::String ("not watching")) << " }";
}
} // namespace cadenzor

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

juce::AudioBuffer<float> silence (double seconds)
{
    juce::AudioBuffer<float> buffer (2, (int) (seconds * rate));
    buffer.clear();
    return buffer;
}

/** The demo song, looped to `seconds`, its last `louderSeconds` raised by `louderDb`. */
juce::AudioBuffer<float> song (double seconds, double louderSeconds = 0.0, double louderDb = 0.0)
{
    static const auto clip = cadenzor::makeDemoClip (rate, 40.0);
    juce::AudioBuffer<float> buffer (2, (int) (seconds * rate));
    const auto louderFrom = buffer.getNumSamples() - (int) (louderSeconds * rate);
    const auto louder = (float) dbToGain (louderDb);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const auto gain = i >= louderFrom ? louder : 1.0f;
        const auto source = (size_t) i % clip.left.size();
        buffer.setSample (0, i, gain * clip.left[source]);
        buffer.setSample (1, i, gain * clip.right[source]);
    }
    return buffer;
}

/** The defaults with Match at 100, so the fitted tone is heard in full; dither off, whose noise
    would differ between two processors whatever their state. */
void setUpForMastering (CadenzorProcessor& p)
{
    setRaw (p, "match", 100.0f);
    setRaw (p, "dither", 0.0f);
}

/** "Click To Master Now!" on a playing song, until the fit is adopted and its gain handed to the
    parameter, as the plug-in's timer does in a host. Rendered offline, so the refined gain is
    published in the block that fitted, wherever a worker thread would have been. */
void listenUntilFitted (CadenzorProcessor& p)
{
    p.setNonRealtime (true);
    p.handOver.listenStartRequest = true;
    processInBlocks (p, song (40.0), blockSize);
    ASSERT_TRUE (p.handOver.listenFinished.exchange (false)) << "the listen did not finish";
    p.handOverFittedGain();
}

juce::MemoryBlock save (CadenzorProcessor& p)
{
    juce::MemoryBlock blob;
    p.getStateInformation (blob);
    return blob;
}

void restore (CadenzorProcessor& p, const juce::MemoryBlock& blob)
{
    p.setStateInformation (blob.getData(), (int) blob.getSize());
}

juce::String xmlOf (const juce::MemoryBlock& blob)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    return xml != nullptr ? xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()) : juce::String();
}

juce::MemoryBlock blobWithXml (const juce::String& xml)
{
    juce::MemoryBlock blob;
    if (const auto element = juce::parseXML (xml))
        juce::AudioProcessor::copyXmlToBinary (*element, blob);
    return blob;
}

/** The same state as a build that kept no fit wrote it. */
juce::MemoryBlock withoutFit (const juce::MemoryBlock& blob)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    xml->deleteAllChildElementsWithTagName ("FIT");
    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (*xml, result);
    return result;
}

/** The first sample at which two renders differ in any bit, or -1. */
int firstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumSamples() != b.getNumSamples())
        return 0;
    for (int i = 0; i < a.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            if (std::memcmp (a.getReadPointer (ch, i), b.getReadPointer (ch, i), sizeof (float)) != 0)
                return i;
    return -1;
}

float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float largest = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < std::min (a.getNumSamples(), b.getNumSamples()); ++i)
            largest = std::max (largest, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
    return largest;
}

/** A host stopping after the listen and starting again later: the song's last notes ring out
    and every stage starts over, as a reopened project's would. */
void stopAndStartAgain (CadenzorProcessor& p)
{
    processInBlocks (p, silence (2.0), blockSize);
    p.prepareToPlay (rate, blockSize);
}
} // namespace

// The song plays on louder than it was listened to, so the restored guard must ease the gain
// exactly where the original does; the state is restored before or after the host prepares.
class ReopenedProject : public ::testing::TestWithParam<bool>
{
};

TEST_P (ReopenedProject, SoundsAsItDidSampleForSample)
{
    const bool restoreBeforePrepare = GetParam();

    CadenzorProcessor original;
    setUpForMastering (original);
    original.prepareToPlay (rate, blockSize);
    listenUntilFitted (original);
    const auto fit = original.getChain().getFit();
    ASSERT_TRUE (fit.guardWatching);
    ASSERT_NE (fit.tone, cadenzor::FittedTone {});
    const auto blob = save (original);
    stopAndStartAgain (original);

    CadenzorProcessor reopened;
    if (restoreBeforePrepare)
        restore (reopened, blob);
    reopened.prepareToPlay (rate, blockSize);
    if (! restoreBeforePrepare)
        restore (reopened, blob);
    EXPECT_EQ (reopened.getSavedFit(), fit) << "saved to the last bit";

    const auto input = song (16.0, 9.0, 5.0);
    const auto before = processInBlocks (original, input, blockSize);
    const auto after = processInBlocks (reopened, input, blockSize);
    EXPECT_TRUE (original.handOver.takeLiveValues().louder) << "the guard eased the louder part";
    EXPECT_TRUE (reopened.handOver.takeLiveValues().louder);
    EXPECT_EQ (firstDifference (before, after), -1) << "largest difference " << largestDifference (before, after);
    EXPECT_EQ (reopened.getChain().getFit().tone, fit.tone);

    // Without the fit the same state sounds clearly different: the comparison above can tell.
    CadenzorProcessor unfitted;
    restore (unfitted, withoutFit (blob));
    unfitted.prepareToPlay (rate, blockSize);
    EXPECT_GT (gainToDb (largestDifference (before, processInBlocks (unfitted, input, blockSize))), -40.0);
}

INSTANTIATE_TEST_SUITE_P (RestoredBeforeOrAfterPrepare, ReopenedProject, ::testing::Bool());

TEST (SavedFit, AStateWithoutAFitRestoresNone)
{
    // What a project saved before fits were kept, or never mastered, holds.
    CadenzorProcessor fresh;
    setUpForMastering (fresh);
    fresh.uiState = R"({"v":2})";
    const auto unfittedBlob = save (fresh);
    // All the plug-in wrote before fits were kept: the parameters' tree and the view settings.
    auto olderState = fresh.parameters.copyState();
    olderState.setProperty ("ui", fresh.uiState.get(), nullptr);
    juce::MemoryBlock olderBlob;
    juce::AudioProcessor::copyXmlToBinary (*olderState.createXml(), olderBlob);
    EXPECT_EQ (unfittedBlob, olderBlob) << "written byte for byte as it always was";

    CadenzorProcessor listened;
    setUpForMastering (listened);
    listened.prepareToPlay (rate, blockSize);
    listenUntilFitted (listened);
    ASSERT_NE (listened.getSavedFit(), ListeningFit {});

    restore (listened, unfittedBlob);
    EXPECT_EQ (listened.getSavedFit(), ListeningFit {}) << "a save before the next block";
    stopAndStartAgain (listened);
    EXPECT_EQ (listened.getChain().getFit(), ListeningFit {});
    EXPECT_EQ (listened.getChain().getListeningPass().getState(), cadenzor::ListeningPass::State::idle);

    fresh.prepareToPlay (rate, blockSize);
    const auto input = song (8.0);
    const auto expected = processInBlocks (fresh, input, blockSize);
    EXPECT_EQ (firstDifference (processInBlocks (listened, input, blockSize), expected), -1);
}

TEST (SavedFit, DamagedValuesAreDroppedOrHeldAtTheirLimits)
{
    struct Case
    {
        const char* fitElement;
        ListeningFit expected;
    };
    constexpr auto watching = [] (double low, double high, double tilt, double guard)
    { return ListeningFit { { low, high, tilt }, true, guard }; };
    constexpr auto notWatching = [] (double low, double high, double tilt)
    { return ListeningFit { { low, high, tilt }, false, ListeningFit::unheardLufs }; };

    const Case cases[] = {
        { R"(<FIT low="1.25" high="-0.5" tilt="0.75" guard="-13.5"/>)", watching (1.25, -0.5, 0.75, -13.5) },
        { R"(<FIT low="nan" high="inf" tilt="-inf" guard="nan"/>)", ListeningFit {} },
        { R"(<FIT low="1e308" high="-1e308" tilt="1e308" guard="1e308"/>)", watching (3.0, -3.0, 2.0, 30.0) },
        { R"(<FIT low="-4" high="3.5" tilt="-2.5" guard="-1e308"/>)", watching (-3.0, 3.0, -2.0, -130.0) },
        { R"(<FIT high="-1.5"/>)", notWatching (0.0, -1.5, 0.0) },
        { R"(<FIT guard="-20"/>)", watching (0.0, 0.0, 0.0, -20.0) },
        { R"(<FIT low="abc" tilt="" guard="x"/>)", ListeningFit {} },
        { R"(<FIT/>)", ListeningFit {} },
        { R"(<FIT low="2"/><FIT low="-2" guard="-9"/>)", notWatching (2.0, 0.0, 0.0) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fitElement);
        const auto xml = juce::String (R"(<Cadenzor ui="v"><PARAM id="width" value="-20.0"/>)") + c.fitElement + "</Cadenzor>";
        CadenzorProcessor p;
        restore (p, blobWithXml (xml));
        EXPECT_EQ (p.getSavedFit(), c.expected);
        EXPECT_FLOAT_EQ (getRaw (p, "width"), -20.0f) << "the parameters are taken all the same";
        EXPECT_EQ (p.uiState, "v");

        // What it saves restores to the same state, and holds one fit at most.
        const auto first = save (p);
        EXPECT_LE (xmlOf (first).indexOf ("<FIT"), xmlOf (first).lastIndexOf ("<FIT"));
        CadenzorProcessor again;
        restore (again, first);
        EXPECT_EQ (again.getSavedFit(), c.expected);
        EXPECT_EQ (save (again), first);
    }
}

TEST (SavedFit, ABuildThatKnowsNoFitStillTakesTheParameters)
{
    CadenzorProcessor source;
    setRaw (source, "width", 35.0f);
    setRaw (source, "match", 60.0f);
    restore (source, blobWithXml (R"(<Cadenzor ui=""><PARAM id="width" value="35.0"/><PARAM id="match" value="60.0"/><FIT low="1.0" high="2.0" tilt="-1.0" guard="-11.0"/></Cadenzor>)"));
    const auto blob = save (source);
    ASSERT_TRUE (xmlOf (blob).contains ("<FIT"));

    // All an older build did with a blob: the framework's reader and the parameter tree.
    CadenzorProcessor older;
    const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    ASSERT_NE (xml, nullptr);
    older.parameters.replaceState (juce::ValueTree::fromXml (*xml));
    EXPECT_FLOAT_EQ (getRaw (older, "width"), 35.0f);
    EXPECT_FLOAT_EQ (getRaw (older, "match"), 60.0f);
    EXPECT_FLOAT_EQ (getRaw (older, "autoGain"), getRaw (source, "autoGain"));
}

// Hosts save and restore from threads of their own while audio runs. Every save holds one whole
// fit, never a mixture of two, and the audio thread takes restored fits up without allocating.
TEST (SavedFit, SavedAndRestoredWhileAudioRuns)
{
    const ListeningFit fitA { { 1.5, -2.25, 0.5 }, true, -12.5 };
    const ListeningFit fitB { { -0.75, 1.0, -1.75 }, false, ListeningFit::unheardLufs };
    const auto blobFor = [] (const ListeningFit& fit)
    {
        juce::String element;
        element << "<FIT low=\"" << fit.tone.lowDb << "\" high=\"" << fit.tone.highDb << "\" tilt=\"" << fit.tone.tiltDb << "\"";
        if (fit.guardWatching)
            element << " guard=\"" << fit.guardReferenceLufs << "\"";
        return blobWithXml ("<Cadenzor ui=\"\">" + element + "/></Cadenzor>");
    };
    const juce::MemoryBlock blobs[] = { blobFor (fitA), blobFor (fitB) };

    CadenzorProcessor p;
    p.prepareToPlay (rate, 256);
    std::atomic<bool> running { true };
    std::atomic<int> mixtures { 0 }, saves { 0 };
    std::thread host ([&]
                      {
                          for (int i = 0; running.load(); ++i)
                          {
                              restore (p, blobs[i % 2]);
                              for (int k = 0; k < 3; ++k)
                              {
                                  const auto saved = p.getSavedFit();
                                  if (saved != fitA && saved != fitB)
                                      ++mixtures;
                                  ++saves;
                              }
                          } });

    // Quiet enough that the guard never raises its level: each fit stays as it was restored.
    auto input = makeNoise (2, 256, 0.01f);
    juce::MidiBuffer midi;
    long allocations = 0;
    int tookA = 0, tookB = 0;
    for (int block = 0; block < 20000 || saves.load() < 1000; ++block)
    {
        auto io = input;
        {
            ScopedAllocationCounter counter;
            p.processBlock (io, midi);
            allocations += counter.count();
        }
        const auto held = p.getChain().getFit();
        tookA += held == fitA ? 1 : 0;
        tookB += held == fitB ? 1 : 0;
    }
    running = false;
    host.join();

    EXPECT_EQ (mixtures.load(), 0);
    EXPECT_GT (tookA, 0);
    EXPECT_GT (tookB, 0);
    EXPECT_EQ (allocations, 0);
}
