#pragma once

#include <algorithm>
#include <array>
#include <cstddef>

namespace cadenzor
{
/** Inter-sample peak of a stereo pair by 4-times oversampling: three interpolated points
    between each pair of input samples, from a 12-tap windowed-sinc table.

    Only the largest estimate of a stretch is ever wanted (a meter's block, an analysis step),
    so samples are pushed one at a time and worked out in groups: a group whose samples are too
    quiet to beat the largest estimate so far, whatever the interpolation makes of them, is not
    interpolated at all. The largest estimate is exactly the one sample-by-sample work finds. */
class TruePeakEstimator
{
public:
    static constexpr int numPhases = 3;
    static constexpr int numTaps = 12;

    /** An estimate describes the signal this many samples before the newest. */
    static constexpr int lagSamples = 6;

    TruePeakEstimator() noexcept;

    /** The taps of the point `fraction` (0 to 1) of a sample before the sample `lagSamples - 1`
        before the newest: tap j multiplies the sample j steps before the newest. Unit gain at 0 Hz. */
    static std::array<double, numTaps> tapsFor (double fraction) noexcept;

    /** Computes the interpolation table. The table does not depend on the sample rate, and the
        history is left alone so a re-prepare while playing does not lose the recent peak. */
    void prepare() noexcept;

    /** The next sample pair, for a caller that wants only the largest estimate of a stretch. */
    void push (double left, double right) noexcept
    {
        samples[past + pending] = { left, right };
        if (++pending == chunkLength)
        {
            evaluatePending();
            keepOnlyHistory();
        }
    }

    /** A run of pairs, as if pushed one at a time. */
    void push (const double* left, const double* right, std::size_t count) noexcept
    {
        while (count > 0)
        {
            const auto n = std::min (count, chunkLength - pending);
            for (std::size_t i = 0; i < n; ++i)
                samples[past + pending + i] = { left[i], right[i] };
            pending += n;
            if (pending == chunkLength)
            {
                evaluatePending();
                keepOnlyHistory();
            }
            left += n;
            right += n;
            count -= n;
        }
    }

    /** The largest estimate (linear, never negative) of both channels around any sample pushed
        or processed since the last call, and starts over from zero. */
    double takePeak() noexcept
    {
        evaluatePending();
        const auto largest = peak;
        peak = 0.0;
        return largest;
    }

    /** Takes one sample pair and returns the estimated peak magnitude of both channels around
        the sample `lagSamples` ago, for a caller that acts on every estimate. */
    double process (double left, double right) noexcept;

private:
    static constexpr std::size_t chunkLength = 64;
    static constexpr std::size_t groupLength = 8;
    static constexpr std::size_t past = (std::size_t) numTaps - 1;

    /** The estimate around the sample `lagSamples` before the one at `newest`, per channel. */
    std::array<double, 2> estimateAt (std::size_t newest) const noexcept;
    void evaluatePending() noexcept;
    /** The largest |sample| under the taps of the estimates from pending index `first` up to
        `last`, and of a whole group's. */
    double loudestUnder (std::size_t first, std::size_t last) const noexcept;
    double loudestUnderGroup (std::size_t first) const noexcept;
    /** The whole group of pairs from pending index `first` on. */
    void evaluateGroup (std::size_t first) noexcept;
    void keepOnlyHistory() noexcept;

    using Taps = std::array<double, numTaps>;
    std::array<Taps, numPhases> coefficients {};

    // No interpolated point exceeds the largest |sample| under the taps times this.
    double loudestGain = 1.0;

    // Left and right side by side, so both channels run in one vector register: the
    // numTaps - 1 pairs before the pending ones, then the pending ones.
    alignas (16) std::array<std::array<double, 2>, past + chunkLength> samples {};
    std::size_t pending = 0, evaluated = 0;
    double peak = 0.0;
};
} // namespace cadenzor
