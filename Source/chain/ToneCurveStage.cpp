#include "ToneCurveStage.h"

#include "dsp/LinearPhaseFir.h"
#include "dsp/Tuning.h"

namespace cadenzor
{
void ToneCurveStage::prepare (double sampleRate)
{
    const auto fullTaps = designLinearPhaseFir (tuning::bandCentreHz, tuning::signatureCurve, true, sampleRate);
    const auto cutTaps = designLinearPhaseFir (tuning::bandCentreHz, tuning::signatureCurve, false, sampleRate);

    curves.emplace();
    curves->prepare (fullTaps, cutTaps);

    firDelay = ((int) fullTaps.size() - 1) / 2;
    for (auto& delay : dryDelay)
        delay.setDelay (firDelay + DualCurveConvolver::blockSize);
    amountGlide.prepare (controlGlideSeconds, sampleRate);
    airGlide.prepare (controlGlideSeconds, sampleRate);
}

void ToneCurveStage::setTargets (const ChainSettings& settings) noexcept
{
    amountGlide.setTarget (settings.amount);
    airGlide.setTarget (settings.airOn ? 1.0 : 0.0);
}

void ToneCurveStage::jumpToTargets (const ChainSettings& settings) noexcept
{
    setTargets (settings);
    amountGlide.jump();
    airGlide.jump();
}
} // namespace cadenzor
