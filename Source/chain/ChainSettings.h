#pragma once

#include <functional>

namespace cadenzor
{
/** How long every stage takes to follow a control or a switch. */
inline constexpr double controlGlideSeconds = 0.012;

/** The chain's view of the parameters for one block; stages never read the tree themselves.
    The processor fills it from the parameter table, where each field's parameter and reading
    are written; the initial values here are the parameters' defaults. */
struct ChainSettings
{
    double amount = 1.0; // "My Sound" as a fraction
    double loudness = 0.0;
    double lowEnd = 0.0;
    double width = 0.0; // percent
    double air = 0.0;
    double warmthDrive = 0.0;   // trims, -1 to +1: the warmth's drive,
    double airLift = 0.0;       // the air lift's shelf,
    double multibandHold = 0.0; // the multiband's thresholds,
    double glueTrim = 0.0;      // the glue's threshold and ratio,
    double ceilingTrim = 0.0;   // the output ceiling
    bool warmthOn = true;
    bool airOn = true;
    bool multibandOn = true;
    bool glueOn = true;
    bool outputOn = true;
    int target = 1;                    // 0 club, 1 signature, 2 streaming preview
    bool streamingSafeCeiling = false; // false: exact -0.5 dBFS, true: -1 dBTP
    bool dither = false;
    double clip = 0.0;
    double tilt = 0.0;
    double presence = 0.0;
    double match = 0.0;          // fraction
    double punch = 0.0;          // fraction, -1 to +1
    double transientGuard = 0.0; // fraction
    double monoBelow = 0.0;      // Hz
    double autoGain = 6.0;       // the fitted gain, dB
};

/** Monitoring switches, read with the snapshot but kept beside it. */
struct MonitorFlags
{
    bool abIsB = true;
    bool levelMatched = true;
    bool delta = false;
    int check = 0;
    bool referenceOn = false;
};
/** True when every value the tone filters are designed from is unchanged. Exact on purpose:
    any change, however small, must reach the coefficients. */
inline bool toneSettingsEqual (const ChainSettings& a, const ChainSettings& b) noexcept
{
    const std::equal_to<> same;
    return same (a.lowEnd, b.lowEnd) && same (a.air, b.air) && same (a.airLift, b.airLift) && a.airOn == b.airOn
           && same (a.tilt, b.tilt) && same (a.presence, b.presence) && same (a.match, b.match)
           && same (a.monoBelow, b.monoBelow);
}
} // namespace cadenzor
