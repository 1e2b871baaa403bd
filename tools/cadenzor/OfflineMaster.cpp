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

double OfflineMaster::findListenStart (const std::vector<double>& history, int length, double rate)
{
    // Value k covers k * 100 ms to 3 s later. The first window within 1 dB of the loudest is
    // mostly filled by the loud part already, so the loud part begins close to that window's start.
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

void OfflineMaster::runHostTimer (int samplesProcessed)
{
    samplesSinceTimer += samplesProcessed;
    if (samplesSinceTimer < (int) (timerSeconds * sampleRate))
        return;
    samplesSinceTimer = 0;
    processor.handOverFittedGain();
}

bool OfflineMaster::listen (SongSource& input, double listenFromSeconds, const Progress& progress)
{
    const OfflineRenderer preparation (processor, sampleRate, numChannels, blockSize);
    const auto length = input.getLength();
    listenStart = juce::jlimit (0, std::max (0, length - 1), (int) std::llround (listenFromSeconds * sampleRate));

    // The tap hears the song through the tone curve's delay; past the end the song loops, as a
    // host's loop playback would, for at most one more time round.
    const auto limit = (long long) length * 2 + processor.getLatencySamples();
    const auto needed = neededSeconds * sampleRate;

    juce::AudioBuffer<float> block (numChannels, blockSize);
    juce::MidiBuffer midi;
    processor.handOver.listenFinished = false;
    processor.handOver.listenStartRequest = true;

    auto position = listenStart;
    juce::AudioBuffer<float> rest (numChannels, blockSize);
    for (long long done = 0; done < limit; done += blockSize)
    {
        // The block's part before the end, then the rest from the start again.
        for (int filled = 0; filled < blockSize;)
        {
            const auto n = std::min (blockSize - filled, length - position);
            if (filled == 0)
                input.read (block, position, n);
            else
            {
                input.read (rest, position, n);
                for (int ch = 0; ch < numChannels; ++ch)
                    block.copyFrom (ch, filled, rest, ch, 0, n);
            }
            filled += n;
            position = (position + n) % length;
        }
        processor.processBlock (block, midi);
        runHostTimer (blockSize);

        if (processor.handOver.listenFinished.exchange (false))
        {
            listenedFor = done + blockSize;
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

void OfflineMaster::carryOnFrom (const OfflineMaster& listened)
{
    const OfflineRenderer preparation (processor, sampleRate, numChannels, blockSize);
    processor.carryOnFrom (listened.processor);
    samplesSinceTimer = listened.samplesSinceTimer;
    listenStart = listened.listenStart;
    listenedFor = listened.listenedFor;
}

std::optional<OfflineMaster::Outcome> OfflineMaster::master (SongSource& input,
                                                             double listenFromSeconds,
                                                             const OfflineRenderer::Sink& sink,
                                                             const Progress& listening,
                                                             const Progress& rendering,
                                                             double gainCorrectionDb)
{
    if (! listen (input, listenFromSeconds, listening))
        return std::nullopt;
    return render (input, sink, rendering, gainCorrectionDb);
}

OfflineMaster::Outcome OfflineMaster::render (SongSource& song, const OfflineRenderer::Sink& sink, const Progress& rendering, double gainCorrectionDb)
{
    Outcome outcome;
    outcome.listenFromSeconds = listenStart / sampleRate;
    outcome.listenedForSeconds = (double) listenedFor / sampleRate;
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

    // The song (or the stretch) from its start, as after pressing play again: the fit and the
    // guard stay.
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
    songRenderer.render (song, sink, rendering, afterBlock);
    processor.handOverFittedGain();
    outcome.finalGainDb = processor.parameters.getRawParameterValue ("autoGain")->load();
    return outcome;
}
} // namespace cadenzor
