#include "ToneEqStage.h"

namespace cadenzor
{
namespace
{
    constexpr double lowEndHz = 100.0;
    constexpr double airHz = 10000.0;
    constexpr double airLiftHz = 11000.0;
    constexpr double airLiftDbPerTrim = 4.0;
    constexpr double tiltPivotHz = 1000.0;
    constexpr double presenceHz = 4500.0;
    constexpr double fittedLowHz = 90.0;
    constexpr double fittedHighHz = 8000.0;
} // namespace

void ToneEqStage::design (const ChainSettings& s, const FittedTone& fitted, double fs) noexcept
{
    using C = BiquadCoefficients;
    // The tilt pivots around 1 kHz: half the tilt down below it, half up above it.
    const auto tilt = s.tilt + s.match * fitted.tiltDb;

    filters[0].setCoefficients (C::lowShelf (lowEndHz, fs, s.lowEnd));
    filters[1].setCoefficients (C::highShelf (airHz, fs, s.air));
    filters[2].setCoefficients (C::highShelf (airLiftHz, fs, s.airOn ? airLiftDbPerTrim * s.airLift : 0.0));
    filters[3].setCoefficients (C::lowShelf (tiltPivotHz, fs, -tilt / 2.0, AlphaForm::tilt));
    filters[4].setCoefficients (C::highShelf (tiltPivotHz, fs, tilt / 2.0, AlphaForm::tilt));
    filters[5].setCoefficients (C::peaking (presenceHz, fs, s.presence, AlphaForm::presence));
    filters[6].setCoefficients (C::lowShelf (fittedLowHz, fs, s.match * fitted.lowDb));
    filters[7].setCoefficients (C::highShelf (fittedHighHz, fs, s.match * fitted.highDb));
}

void StereoStage::designMonoBelow (double monoBelowHz, double fs) noexcept
{
    if (monoBelowHz < monoBelowMinimumHz)
        return;

    const auto coefficients = BiquadCoefficients::highPass (monoBelowHz, fs);
    monoBelowFirst.setCoefficients (coefficients);
    monoBelowSecond.setCoefficients (coefficients);
}
} // namespace cadenzor
