#include "ToneEqStage.h"

namespace cadenzor
{
namespace
{
    bool toneValuesEqual (const ChainSettings& a, const ChainSettings& b) noexcept
    {
        return a.lowEnd == b.lowEnd && a.air == b.air && a.tA == b.tA && a.airOn == b.airOn
               && a.tilt == b.tilt && a.presence == b.presence && a.match == b.match
               && a.monoBelow == b.monoBelow;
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
