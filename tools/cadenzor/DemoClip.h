#pragma once

#include <vector>

namespace cadenzor
{

/** A short stereo excerpt of synthesised, unmastered dance music.

    It gives the plug-in something realistic to chew on without shipping audio
    files: kick, clap/snare, closed hi-hats, a filtered bass line and wide pad
    chords at 124 BPM over an Am - F - C - G progression, peaking at -6 dBFS
    with the loudness of a typical unmastered mix.
*/
struct DemoClip
{
    double sampleRate = 0.0;
    std::vector<float> left, right;
};

/** Renders the clip. The result depends only on the arguments: the noise comes
    from a fixed-seed generator, so two calls give bit-identical samples.

    Each channel holds round (seconds * sampleRate) samples, with 20 ms fades at
    both ends so that looping or cutting it never clicks. A non-positive or
    non-finite rate or length yields empty channels.
*/
DemoClip makeDemoClip (double sampleRate = 48000.0, double seconds = 8.0);

} // namespace cadenzor
