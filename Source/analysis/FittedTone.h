#pragma once

namespace cadenzor
{
/** The three tone corrections the listening pass fits to a song, in dB; the tone EQ applies them
    scaled by "Match". */
struct FittedTone
{
    double lowDb = 0.0, highDb = 0.0, tiltDb = 0.0;
};
} // namespace cadenzor
