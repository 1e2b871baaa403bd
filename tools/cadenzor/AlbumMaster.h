#pragma once

#include "analysis/BandAnalysis.h"
#include "analysis/FittedTone.h"

#include <optional>
#include <vector>

namespace cadenzor
{
/** How the songs of one release are mastered together: the loudest song's loud part goes on
    the target, every other song keeps the distance it had to that song, and one tone
    correction, fitted on all of them, is applied to each. */
struct AlbumPlan
{
    /** An album's quiet songs (a ballad, an interlude) sit a few LU under its single; a song
        more than this far under the loudest is brought up to it. Left where it was, it would
        be mastered as quietly as it came, below what a car or a phone plays over, and a
        near-silent hidden track would set a level nobody can listen at. */
    static constexpr double largestDistanceBelowLoudestLu = 8.0;

    double loudestLufs = -70.0;
    /** One per song, in order: the loud part it is mastered to; nothing for a song that could
        not be measured. */
    std::vector<std::optional<double>> targetsLufs;
    FittedTone tone;
};

/** The plan for songs whose loud parts are `loudPartsLufs` (nothing for a song that could not
    be measured) and whose whole-song band levels are `bandLevels` (the measured songs'), for an
    album mastered to `targetLufs` with the tone curve at `amount` (0..1). */
AlbumPlan planAlbum (const std::vector<std::optional<double>>& loudPartsLufs, const std::vector<BandLevels>& bandLevels, double targetLufs, double amount);
} // namespace cadenzor
