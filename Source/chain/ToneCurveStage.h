#pragma once

#include "ChainSettings.h"
#include "dsp/DelayLine.h"
#include "dsp/DualCurveConvolver.h"
#include "dsp/Glide.h"

#include <memory>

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
    bool isPrepared() const noexcept { return curves != nullptr; }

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

private:
    static double blend (double a, double b, double d, double amount, double air) noexcept
    {
        return d + amount * ((b + air * (a - b)) - d);
    }

    std::unique_ptr<DualCurveConvolver> curves;
    DelayLine dryDelay[2];
    int firDelay = 0;
    Glide amountGlide { 1.0 }, airGlide { 1.0 };
};
} // namespace cadenzor
