#include "GainRefinement.h"

#include "MasterChain.h"
#include "analysis/ListeningPass.h"
#include "analysis/LoudnessMeter.h"
#include "dsp/Tuning.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace cadenzor
{
double promisedLoudPartLufs (const ChainSettings& settings) noexcept
{
    const auto preview = settings.target == 2 ? tuning::targetLevelStreaming - tuning::targetLevelSignature : 0.0;
    return (settings.target == 0 ? tuning::targetLevelClub : tuning::targetLevelSignature) + settings.loudness + preview;
}

namespace
{
    constexpr int blockSize = 512;

    /** What the tone stages made in the first try: only the gain after them changes between
        tries, so the later ones play it back instead of running the tone curve again. */
    class MemoryToneTape final : public ToneTape
    {
    public:
        explicit MemoryToneTape (std::size_t frames)
        {
            left.reserve (frames);
            right.reserve (frames);
        }

        bool isPlaying() const noexcept override { return playing; }
        void startPlaying() noexcept
        {
            playing = true;
            position = 0;
        }

        void record (const double* l, const double* r, std::size_t count) noexcept override
        {
            left.insert (left.end(), l, l + count);
            right.insert (right.end(), r, r + count);
        }

        void play (double* l, double* r, std::size_t count) noexcept override
        {
            std::copy_n (left.begin() + (std::ptrdiff_t) position, count, l);
            std::copy_n (right.begin() + (std::ptrdiff_t) position, count, r);
            position += count;
        }

    private:
        std::vector<double> left, right;
        std::size_t position = 0;
        bool playing = false;
    };

    /** Only the master is heard: the monitoring's switches would change what is measured. */
    constexpr MonitorFlags masterAlone { true, false, false, 0, false };

    /** Masters the stretch at one gain after another, each time from the same state. */
    class StretchRenderer
    {
    public:
        explicit StretchRenderer (const GainRefinement::Input& in)
            : input (in)
            , latency (0)
            , tape ((std::size_t) (in.length + blockSize))
        {
            prototype = std::make_unique<MasterChain>();
            prototype->setUnwatched (true);
            auto settings = input.settings;
            settings.dither = false; // a noise of its own, nothing the loudness hears
            prototype->prepare (input.sampleRate, settings, masterAlone);
            prototype->restore (ListeningFit { input.tone, false, ListeningFit::unheardLufs }, settings, masterAlone);
            latency = prototype->getLatency();
            meter.prepare (input.sampleRate);
            meter.setRecording (true);
        }

        /** The loud part at `gainDb`; -70 when the stretch is too short to have one. */
        double loudPartAt (double gainDb, const std::function<bool()>& shouldStop)
        {
            MasterChain chain;
            chain.copyStateFrom (*prototype);
            auto settings = input.settings;
            settings.dither = false;
            settings.autoGain = gainDb;
            chain.restore (ListeningFit { input.tone, false, ListeningFit::unheardLufs }, settings, masterAlone);
            if (firstTryDone)
                tape.startPlaying();
            chain.useToneTape (&tape);

            meter.restart();
            std::vector<double> left ((std::size_t) blockSize), right ((std::size_t) blockSize);
            // The input and then the chain's latency of silence, so the end of the stretch comes out.
            const auto total = input.length + latency;
            for (int start = 0; start < total; start += blockSize)
            {
                if (shouldStop && shouldStop())
                    return -70.0;
                const auto n = std::min (blockSize, total - start);
                for (int i = 0; i < n; ++i)
                {
                    const auto t = start + i;
                    left[(std::size_t) i] = t < input.length ? (double) input.left[t] : 0.0;
                    right[(std::size_t) i] = t < input.length ? (double) input.right[t] : 0.0;
                }
                chain.process (settings, masterAlone, left.data(), right.data(), n);
                // What the chain sends out before its latency has passed is its own silence.
                const auto firstKept = std::max (0, latency - start);
                if (firstKept < n)
                    meter.push (left.data() + firstKept, right.data() + firstKept, (std::size_t) (n - firstKept));
            }
            firstTryDone = true;

            auto& sorted = meter.getSortScratch();
            const auto& history = meter.getShortTermHistory();
            sorted.assign (history.begin(), history.end());
            std::sort (sorted.begin(), sorted.end());
            return ListeningPass::percentile95 (sorted.data(), (int) sorted.size());
        }

    private:
        const GainRefinement::Input& input;
        std::unique_ptr<MasterChain> prototype;
        int latency;
        MemoryToneTape tape;
        bool firstTryDone = false;
        LoudnessMeter meter;
    };

    /** How the loud part followed the gain between two tries: dynamics make it less than a dB
        per dB, and a limit keeps one odd pair of tries from sending the next step far off. */
    double slopeBetween (double gainA, double loudA, double gainB, double loudB) noexcept
    {
        if (std::abs (gainA - gainB) <= 1e-6)
            return 1.0;
        return std::clamp ((loudA - loudB) / (gainA - gainB), 0.2, 1.0);
    }
} // namespace

GainRefinement::Result GainRefinement::refine (const Input& input, const std::function<bool()>& shouldStop)
{
    Result result;
    result.gainDb = input.fittedGainDb;
    // Less than one short-term window gives no loud part to aim: the fit stands.
    if (input.length < (int) (3.0 * input.sampleRate) || ! MasterChain::isSupportedRate (input.sampleRate))
        return result;

    const auto target = promisedLoudPartLufs (input.settings);
    const auto lowest = ListeningPass::lowestGainDb, highest = ListeningPass::highestGainDb;
    StretchRenderer renderer (input);

    auto gain = input.fittedGainDb;
    auto previousGain = 0.0, previousLoud = 0.0;
    for (int attempt = 0; attempt < largestNumberOfTries; ++attempt)
    {
        const auto loud = renderer.loudPartAt (gain, shouldStop);
        if (shouldStop && shouldStop())
        {
            result = {};
            result.gainDb = input.fittedGainDb;
            result.stopped = true;
            return result;
        }
        result.tries = attempt + 1;
        result.loudPartLufs = loud;
        result.gainDb = gain;
        const auto miss = target - loud;
        if (std::abs (miss) <= tolerance)
            break;

        const auto slope = attempt == 0 ? 1.0 : slopeBetween (gain, loud, previousGain, previousLoud);
        previousGain = gain;
        previousLoud = loud;
        const auto correction = std::clamp (gain - input.fittedGainDb + miss / slope, -largestCorrectionDb, largestCorrectionDb);
        const auto next = std::clamp (input.fittedGainDb + correction, lowest, highest);
        if (std::abs (next - gain) <= 1e-6)
            break; // at the end of the range: nothing more to try
        // After the last try, the step the tries point to: the loud part follows the gain in
        // a nearly straight line over the small steps left.
        result.gainDb = next;
        gain = next;
    }
    return result;
}
} // namespace cadenzor
