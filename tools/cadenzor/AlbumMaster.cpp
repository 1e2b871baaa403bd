#include "AlbumMaster.h"

#include "ReferenceMaster.h"

#include <algorithm>

namespace cadenzor
{
AlbumPlan planAlbum (const std::vector<std::optional<double>>& loudPartsLufs, const std::vector<BandLevels>& bandLevels, double targetLufs, double amount)
{
    AlbumPlan plan;
    for (const auto& loudPart : loudPartsLufs)
        if (loudPart)
            plan.loudestLufs = std::max (plan.loudestLufs, *loudPart);

    for (const auto& loudPart : loudPartsLufs)
    {
        if (! loudPart)
        {
            plan.targetsLufs.emplace_back();
            continue;
        }
        const auto distance = std::max (*loudPart - plan.loudestLufs, -AlbumPlan::largestDistanceBelowLoudestLu);
        plan.targetsLufs.emplace_back (targetLufs + distance);
    }
    if (! bandLevels.empty())
        plan.tone = fitToneForAll (bandLevels, amount);
    return plan;
}
} // namespace cadenzor
