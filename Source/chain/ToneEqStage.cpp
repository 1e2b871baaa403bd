#include "ToneEqStage.h"

#include <functional>

namespace cadenzor
{
namespace
{
    // Exact comparison on purpose: any change, however small, must reach the coefficients.
    bool same (double a, double b) noexcept { return std::equal_to<> {}(a, b); }

    bool toneValuesEqual (const ChainSettings& a, const ChainSettings& b) noexcept
    {
        return same (a.lowEnd, b.lowEnd) && same (a.air, b.air) && same (a.tA, b.tA) && a.airOn == b.airOn
               && same (a.tilt, b.tilt) && same (a.presence, b.presence) && same (a.match, b.match)
               && same (a.monoBelow, b.monoBelow);
    }
} // namespace

bool ToneEqStage::designToneFilters (const ChainSettings& settings, const ChainSettings& previous, bool force) noexcept
{
    if (! force && toneValuesEqual (settings, previous))
        return false;

    ++designCount;
    return true;
}
} // namespace cadenzor
