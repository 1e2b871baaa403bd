#include "ListeningPass.h"

#include "dsp/Tuning.h"

#include <algorithm>
#include <cmath>

namespace cadenzor
{
namespace
{
    double meanOf (const std::array<double, 31>& values, int first, int last) noexcept
    {
        double sum = 0.0;
        for (int k = first; k <= last; ++k)
            sum += values[(size_t) k];
        return sum / (last - first + 1);
    }

    /** The correction for a song that lies `distanceDb` below the target (negative: above it).
        Near the target the fit meets the song half-way. At either end of the spectrum released
        songs spread with a standard deviation of 9 to 10 dB around the target (orchestral,
        ambient, chiptune, rock and electronic alike), so beyond a distance of the limit a
        difference says more about the kind of music than about its mix: the fit follows the
        rest a quarter of the way and reaches its limit only at three times the limit. */
    double correctionFor (double distanceDb, double limitDb) noexcept
    {
        const auto distance = std::abs (distanceDb);
        const auto eased = distance <= limitDb ? 0.5 * distance : 0.5 * limitDb + 0.25 * (distance - limitDb);
        return std::copysign (std::min (eased, limitDb), distanceDb);
    }
} // namespace

ListeningPass::ListeningPass()
{
    // Order 12 means 2^12 = 4096 points, which has to agree with frameSize.
    spectrum.prepare (12);

    constexpr double twoPi = 6.283185307179586;
    for (size_t j = 0; j < window.size(); ++j)
        window[j] = 0.5 - 0.5 * std::cos (twoPi * (double) j / (frameSize - 1));

    meter.prepare (sampleRate);
    prepare (sampleRate);
}

void ListeningPass::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    meter.prepare (sampleRate);
    // The bin ranges depend on the sample rate, so they are worked out again here and only looked
    // up for each frame.
    for (size_t b = 0; b < bins.size(); ++b)
        bins[b] = bandBins (tuning::bandCentreHz[b], frameSize, sampleRate);
}

void ListeningPass::handleRequests (bool start, bool cancel) noexcept
{
    if (start)
    {
        state = State::waiting;
        meter.restart();
        meter.setRecording (true);
        louderPending = false;
        guard.restart();
        listenedSamples = 0.0;
        bandPowerSums.fill (0.0);
        frameCount = 0;
    }

    // Handled after the start, so a cancel in the same block leaves the pass idle. It also ends
    // the guard, which runs only in the finished state.
    if (cancel)
    {
        state = State::idle;
        meter.setRecording (false);
    }
}

void ListeningPass::addSpectrumFrame() noexcept
{
    for (size_t j = 0; j < (size_t) frameSize; ++j)
        windowed[j] = window[j] * frame[j];
    const auto& binPower = spectrum.compute (windowed.data());

    for (size_t b = 0; b < bins.size(); ++b)
    {
        const auto [lo, hi] = bins[b];
        // An empty band would divide by zero below. Its sum stays 0, which finish turns into -200
        // dB.
        if (lo >= hi)
            continue;
        double power = 0.0;
        for (int k = lo; k < hi; ++k)
            power += binPower[(size_t) k];
        bandPowerSums[b] += power / (hi - lo);
    }
    ++frameCount;

    // Frames overlap by half: the newer half becomes the start of the next frame.
    std::copy (frame.begin() + frameHop, frame.end(), frame.begin());
    frameFill = frameHop;
}

void ListeningPass::endBlock (int numSamples, double& blockAutoGainDb) noexcept
{
    // Checked before the finish below, so the guard first runs in the block after the one that
    // made the fit.
    if (state == State::finished)
    {
        runGuard (numSamples, blockAutoGainDb);
        return;
    }

    // A prepare late in the pass empties the loudness history; fitting nothing would aim the
    // gain at the top of its range, so the pass listens on until it has a value to fit.
    if (state == State::listening && listenedSamples >= listenSeconds * sampleRate
        && ! meter.getShortTermHistory().empty())
        finish();
}

double ListeningPass::percentile95 (const double* sorted, int count) noexcept
{
    if (count <= 0)
        return -70.0;

    // Five values give position 3.8, so the result is 0.2 of the fourth plus 0.8 of the fifth. A
    // single value gives position 0 and is returned as it is.
    const auto pos = 0.95 * (count - 1);
    const auto i = (int) std::floor (pos);
    const auto f = pos - i;
    if (i + 1 < count)
        return (1.0 - f) * sorted[i] + f * sorted[i + 1];
    return sorted[i];
}

double ListeningPass::fitGain (double p95Lufs) noexcept
{
    // A quieter song gets more gain, dB for dB, until the clamp stops it at -12 or 30 dB.
    return std::clamp ((tuning::fitLevelDb - p95Lufs) + tuning::fitOffsetDb, lowestGainDb, highestGainDb);
}

FittedTone ListeningPass::fitTone (const std::array<double, 31>& levels) noexcept
{
    const auto& target = tuning::fitTargetSpectrum;
    const auto songMid = meanOf (levels, 12, 18);
    const auto targetMid = meanOf (target, 12, 18);

    // How far the song lies below the target shape, both normalised at the mids.
    std::array<double, 31> below {};
    for (size_t k = 0; k < below.size(); ++k)
        below[k] = (target[k] - targetMid) - (levels[k] - songMid);

    constexpr auto shelf = FittedTone::shelfLimitDb;
    FittedTone tone;
    tone.lowDb = correctionFor (meanOf (below, 3, 7), shelf);
    tone.highDb = correctionFor (meanOf (below, 25, 28), shelf);
    tone.tiltDb = correctionFor (meanOf (below, 20, 24) - meanOf (below, 8, 12), FittedTone::tiltLimitDb);
    return tone;
}

void ListeningPass::finish() noexcept
{
    state = holdsGain ? State::refining : State::finished;
    gainHeld = holdsGain;
    meter.setRecording (false);

    const auto& history = meter.getShortTermHistory();
    auto& sorted = meter.getSortScratch();
    sorted.assign (history.begin(), history.end()); // both reserved alike: no allocation
    std::sort (sorted.begin(), sorted.end());
    const auto p95 = percentile95 (sorted.data(), (int) sorted.size());

    fittedGainDb = fitGain (p95);
    guard.setReference (p95);

    const auto frames = (double) std::max (frameCount, 1);
    std::array<double, 31> levels {};
    for (size_t k = 0; k < levels.size(); ++k)
        levels[k] = 10.0 * std::log10 (bandPowerSums[k] / frames + 1e-20);
    fittedTone = fitTone (levels);
    fitReady = true;
}

void ListeningPass::runGuard (int numSamples, double& blockAutoGainDb) noexcept
{
    // update has already raised the reference when it returns an excess, so the same loudness is
    // not reported again, even if the gain cannot drop further.
    const auto excess = guard.update (meter.shortTermLufs(), numSamples, sampleRate);
    if (excess <= 0.0)
        return;

    // The parameter stops at its floor; a pending gain below it would never be reached by the
    // knob and would hold it dead until the next pass.
    const auto lowered = std::max (lowestGainDb, blockAutoGainDb - excess);
    if (lowered >= blockAutoGainDb)
        return; // already at the floor: nothing eased, nothing to announce

    // With the gain at 5 dB, a passage 2 dB over the reference leaves 3 dB; from -11 dB it would
    // stop at -12.
    blockAutoGainDb = lowered;
    fittedGainDb = lowered;
    louderPending = true;
}

bool ListeningPass::takeFit (FittedTone& tone, double& gainDb, bool& held) noexcept
{
    if (! fitReady)
        return false;
    fitReady = false;
    tone = fittedTone;
    gainDb = fittedGainDb;
    held = gainHeld;
    gainHeld = false;
    return true;
}

void ListeningPass::refinedGain (double gainDb) noexcept
{
    if (state != State::refining)
        return;
    // The guard judges the tap, which the gain does not change: its reference stays the level
    // the pass heard, and it starts watching now that the gain it would lower is the refined one.
    state = State::finished;
    fittedGainDb = std::clamp (gainDb, lowestGainDb, highestGainDb);
    fitReady = true;
}

void ListeningPass::resumeFrom (bool guardWatching, double guardReferenceLufs) noexcept
{
    state = guardWatching ? State::finished : State::idle;
    listenedSamples = 0.0;
    meter.setRecording (false);
    meter.restart();
    guard.setReference (guardReferenceLufs);
    guard.restart();
    fitReady = false;
    gainHeld = false;
    louderPending = false;
}

bool ListeningPass::takeLoweredGain (double& gainDb) noexcept
{
    if (! louderPending)
        return false;
    louderPending = false;
    gainDb = fittedGainDb;
    return true;
}

double ListeningPass::getProgress() const noexcept
{
    if (state == State::finished || state == State::refining)
        return 1.0;
    return std::min (1.0, listenedSamples / (listenSeconds * sampleRate));
}
} // namespace cadenzor
