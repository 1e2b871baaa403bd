#include "OfflineMaster.h"

#include "analysis/LoudnessMeter.h"

#include <algorithm>

namespace cadenzor
{
namespace
{
    constexpr double timerSeconds = 0.066;
    constexpr double secondsBeforeTheDrop = 1.0;
} // namespace

OfflineMaster::OfflineMaster (CadenzorProcessor& p, double rate, int channels, int block)
    : processor (p)
    , sampleRate (rate)
    , numChannels (channels)
    , blockSize (block)
{
}

double OfflineMaster::findListenStart (const juce::AudioBuffer<float>& input, double rate)
{
    const auto* left = input.getReadPointer (0);
    const auto* right = input.getReadPointer (input.getNumChannels() > 1 ? 1 : 0);
    const auto length = input.getNumSamples();

    LoudnessMeter meter;
    meter.prepare (rate);
    meter.setRecording (true);
    meter.letHistoriesGrow();
    for (int i = 0; i < length; ++i)
        meter.push ((double) left[i], (double) right[i]);

    // One short-term value per 100 ms once 3 s were heard: value k covers k * 100 ms to 3 s later.
    // The first window within 1 dB of the loudest is mostly filled by the loud part already, so
    // the loud part begins close to that window's start.
    const auto& history = meter.getShortTermHistory();
    if (history.empty())
        return 0.0;
    const auto loudest = *std::max_element (history.begin(), history.end());
    size_t first = 0;
    while (history[first] < loudest - 1.0)
        ++first;

    const auto windowStart = (double) first * 0.1;
    const auto latestStart = std::max (0.0, (double) length / rate - neededSeconds);
    return juce::jlimit (0.0, latestStart, windowStart - secondsBeforeTheDrop);
}

double OfflineMaster::countSoundSeconds (const juce::AudioBuffer<float>& input, double rate)
{
    const auto* left = input.getReadPointer (0);
    const auto* right = input.getReadPointer (input.getNumChannels() > 1 ? 1 : 0);
    long long count = 0;
    for (int i = 0; i < input.getNumSamples(); ++i)
    {
        const auto a = (double) left[i], b = (double) right[i];
        count += (a * a + b * b) * 0.5 > ListeningPass::signalThreshold ? 1 : 0;
    }
    return (double) count / rate;
}

void OfflineMaster::runHostTimer (int samplesProcessed)
{
    samplesSinceTimer += samplesProcessed;
    if (samplesSinceTimer < (int) (timerSeconds * sampleRate))
        return;
    samplesSinceTimer = 0;
    processor.handOverFittedGain();
}

bool OfflineMaster::listen (const juce::AudioBuffer<float>& input, int startSample, const Progress& progress)
{
    const auto length = input.getNumSamples();
    // The tap hears the song through the tone curve's delay; past the end the song loops, as a
    // host's loop playback would, for at most one more time round.
    const auto limit = (long long) length * 2 + processor.getLatencySamples();
    const auto needed = neededSeconds * sampleRate;

    juce::AudioBuffer<float> block (numChannels, blockSize);
    juce::MidiBuffer midi;
    processor.handOver.listenFinished = false;
    processor.handOver.listenStartRequest = true;

    auto position = startSample;
    for (long long done = 0; done < limit; done += blockSize)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            for (int ch = 0; ch < numChannels; ++ch)
                block.setSample (ch, i, input.getSample (ch, position));
            position = (position + 1) % length;
        }
        processor.processBlock (block, midi);
        runHostTimer (blockSize);

        if (processor.handOver.listenFinished.exchange (false))
        {
            processor.handOverFittedGain(); // what the timer would do within 66 ms
            if (progress)
                progress (1.0);
            return true;
        }
        if (progress)
            progress (std::min (0.99, processor.getChain().getListeningPass().getListenedSamples() / needed));
    }
    return false;
}

std::optional<OfflineMaster::Outcome> OfflineMaster::master (const juce::AudioBuffer<float>& input,
                                                             double listenFromSeconds,
                                                             const Progress& listening,
                                                             const Progress& rendering,
                                                             double gainCorrectionDb,
                                                             const OfflineRenderer::Sink& sink)
{
    const OfflineRenderer preparation (processor, sampleRate, numChannels, blockSize);

    const auto start = juce::jlimit (0, std::max (0, input.getNumSamples() - 1), (int) std::llround (listenFromSeconds * sampleRate));
    if (! listen (input, start, listening))
        return std::nullopt;

    Outcome outcome;
    outcome.listenFromSeconds = start / sampleRate;
    outcome.fittedGainDb = processor.getChain().getListeningPass().getFittedGainDb();
    outcome.tone = processor.getChain().getFittedTone();

    if (! juce::exactlyEqual (gainCorrectionDb, 0.0))
    {
        // The knob moved after the fit: the parameter rules from here, as it does in a host once
        // it has caught up with the fitted value.
        auto* gain = processor.parameters.getParameter ("autoGain");
        gain->setValueNotifyingHost (gain->convertTo0to1 ((float) (outcome.fittedGainDb + gainCorrectionDb)));
        processor.handOver.pendingFittedGain = cadenzor::EditorHandOver::noFittedGain;
    }

    // The song from its start, as after pressing play again: the fit and the guard stay.
    OfflineRenderer songRenderer (processor, sampleRate, numChannels, blockSize);
    (void) processor.handOver.takeLiveValues();
    const auto latency = songRenderer.getLatency();
    long long processed = 0;
    const auto afterBlock = [this, &outcome, &processed, latency]
    {
        runHostTimer (blockSize);
        processed += blockSize;
        if (processor.handOver.takeLiveValues().louder)
        {
            ++outcome.guardEvents;
            // The block's end, in the song's own time (the output runs a latency behind).
            outcome.guardEventSeconds.push_back ((double) std::max (0LL, processed - latency) / sampleRate);
        }
    };
    if (sink)
        songRenderer.render (input, sink, rendering, afterBlock);
    else
        outcome.output = songRenderer.render (input, rendering, afterBlock);
    processor.handOverFittedGain();
    outcome.finalGainDb = processor.parameters.getRawParameterValue ("autoGain")->load();
    return outcome;
}
} // namespace cadenzor
