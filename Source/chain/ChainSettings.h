#pragma once

#include <functional>

namespace cadenzor
{
/** How long every stage takes to follow a control or a switch. */
inline constexpr double controlGlideSeconds = 0.012;

/** The chain's view of the parameters for one block; stages never read the tree themselves. */
struct ChainSettings
{
    double amount = 1.0;
    double loudness = 0.0;
    double lowEnd = 0.0;
    double width = 0.0;
    double air = 0.0;
    double tW = 0.0;
    double tA = 0.0;
    double tC = 0.0;
    double tG = 0.0;
    double tO = 0.0;
    bool warmOn = true;
    bool airOn = true;
    bool mbOn = true;
    bool glueOn = true;
    bool outOn = true;
    int target = 1;
    bool ceilMode = false;
    bool dither = false;
    double clip = 0.0;
    double tilt = 0.0;
    double presence = 0.0;
    double match = 0.0;
    double punch = 0.0;
    double tguard = 0.0;
    double monoBelow = 0.0;
    double autoGain = 6.0;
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
    return same (a.lowEnd, b.lowEnd) && same (a.air, b.air) && same (a.tA, b.tA) && a.airOn == b.airOn
           && same (a.tilt, b.tilt) && same (a.presence, b.presence) && same (a.match, b.match)
           && same (a.monoBelow, b.monoBelow);
}
} // namespace cadenzor
