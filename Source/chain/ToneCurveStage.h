#pragma once

#include "ChainSettings.h"
#include "dsp/DelayLine.h"
#include "dsp/DualCurveConvolver.h"
#include "dsp/Glide.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>

namespace cadenzor
{
/** The linear-phase signature curve, blended against a latency-matched dry path by "My Sound";
    "Air On" crossfades between the full curve and the curve without its high boosts. */
class ToneCurveStage
{
public:
    /** Designs both curves for the rate, sizes the dry delays and times the glides; allocates. */
    void prepare (double sampleRate);

    /** (taps - 1) / 2 of the current curves; the convolver adds its own block on top. */
    int getFirDelay() const noexcept { return firDelay; }
    bool isPrepared() const noexcept { return curves.has_value(); }

    void setTargets (const ChainSettings& settings) noexcept;
    void jumpToTargets (const ChainSettings& settings) noexcept;

    void process (double& left, double& right) noexcept
    {
        const auto amount = amountGlide.next();
        const auto air = airGlide.next();
        // a: the full curve, b: the curve without its high boosts, d: the aligned dry signal.
        // With Air on and still, b is not heard, and at My Sound 0 neither curve is: the
        // convolver skips what is not read.
        const DualCurveConvolver::Wanted wanted { amount > 0.0, amount > 0.0 && air < 1.0 };
        const auto curve = curves->processSample (left, right, wanted);
        left = blend (curve.aLeft, curve.bLeft, dryDelay[0].push (left), amount, air);
        right = blend (curve.aRight, curve.bRight, dryDelay[1].push (right), amount, air);
    }

    /** The same over a run of pairs; with both controls settled, the convolver takes the run
        at once and the blend is a plain loop. */
    void process (double* left, double* right, std::size_t count) noexcept;

private:
    static double blend (double a, double b, double d, double amount, double air) noexcept
    {
        return d + amount * ((b + air * (a - b)) - d);
    }

    std::optional<DualCurveConvolver> curves;
    DelayLine dryDelay[2];
    int firDelay = 0;
    Glide amountGlide { 1.0 }, airGlide { 1.0 };

    // The curves' outputs for a piece of a run.
    static constexpr std::size_t runPiece = 64;
    std::array<double, runPiece> curveALeft {}, curveARight {}, curveBLeft {}, curveBRight {};
};

// Inlined into the chain's loop, so it is compiled for the processor the loop was picked for.
[[gnu::always_inline]] inline void ToneCurveStage::process (double* left, double* right, std::size_t count) noexcept
{
    if (! (amountGlide.hasLanded() && airGlide.hasLanded()))
    {
        for (std::size_t i = 0; i < count; ++i)
            process (left[i], right[i]);
        return;
    }

    // Landed, every step of a glide returns its target.
    const auto amount = amountGlide.getTarget();
    const auto air = airGlide.getTarget();
    const DualCurveConvolver::Wanted wanted { amount > 0.0, amount > 0.0 && air < 1.0 };
    for (std::size_t first = 0; first < count; first += runPiece)
    {
        const auto n = std::min (runPiece, count - first);
        auto* l = left + first;
        auto* r = right + first;
        curves->process (l, r, n, wanted, { curveALeft.data(), curveARight.data(), curveBLeft.data(), curveBRight.data() });
        for (std::size_t i = 0; i < n; ++i)
        {
            l[i] = blend (curveALeft[i], curveBLeft[i], dryDelay[0].push (l[i]), amount, air);
            r[i] = blend (curveARight[i], curveBRight[i], dryDelay[1].push (r[i]), amount, air);
        }
    }
}
} // namespace cadenzor
