#pragma once

#include <vector>

namespace cadenzor
{
/** A loaded reference song, ready to play: both channels at the host rate of its load and the
    integrated loudness the playback is matched against. Never changed once handed over. */
struct ReferenceTrack
{
    std::vector<float> left;
    std::vector<float> right;
    double loudnessLufs = -70.0;
};
} // namespace cadenzor
