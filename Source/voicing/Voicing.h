#pragma once

#include "dsp/Tuning.h"

#include <array>
#include <cstddef>

/** The product's rules, written once: which loudness each target choice masters to, the band
    groups the fit and the reports read, what "Click To Master Now!" sets, and how often the
    host's message thread hands the fitted gain over. The chain, the processor and the tool read
    them from here; the page keeps its own copies, which the page tests hold equal to these. */
namespace cadenzor::voicing
{
//==============================================================================
/** The "target" parameter's positions. */
enum Target : int
{
    club = 0,
    signature = 1,
    streamingPreview = 2
};

/** The level the chain masters to before the loudness trim. The streaming preview masters at
    the signature level and turns the finished master down after the ceiling, as a streaming
    service's normalisation would. */
inline double masteringLevelLufs (int target) noexcept
{
    return target == club ? tuning::targetLevelClub : tuning::targetLevelSignature;
}

/** The level a fitted gain refers to: the listening pass fits every song to the signature
    level, and the target gain adds the distance to the chosen one. */
inline double fittedGainLevelLufs() noexcept { return tuning::targetLevelSignature; }

/** What the streaming preview takes off after the ceiling. */
inline double previewTurnDownDb() noexcept { return tuning::targetLevelStreaming - tuning::targetLevelSignature; }

/** The loudness the loud part of the master should have: the chosen target, the loudness
    trim, and the streaming preview's turn-down. */
inline double promisedLoudPartLufs (int target, double loudnessTrimDb) noexcept
{
    const auto preview = target == streamingPreview ? previewTurnDownDb() : 0.0;
    return masteringLevelLufs (target) + loudnessTrimDb + preview;
}

//==============================================================================
/** A run of adjacent third-octave bands, first and last included. */
struct BandGroup
{
    std::size_t first, last;

    constexpr std::size_t size() const noexcept { return last - first + 1; }
};

/** The band groups of the 31 third-octave bands (20 Hz to 20 kHz) that the listening pass fits
    the tone from and the reports place the signature shape by. */
namespace bands
{
    inline constexpr BandGroup lows { 3, 7 };       // 40-80 Hz: the fitted low shelf
    inline constexpr BandGroup lowMids { 8, 12 };   // 100-315 Hz: the fitted tilt's lower side
    inline constexpr BandGroup mids { 12, 18 };     // 315 Hz-1.25 kHz: where a song and the fit's shape are levelled
    inline constexpr BandGroup presence { 20, 24 }; // 2-5 kHz: the fitted tilt's upper side
    inline constexpr BandGroup highs { 25, 28 };    // 6.3-12.5 kHz: the fitted high shelf
} // namespace bands

/** The mean of a group's band levels, in dB. */
inline double meanOver (const std::array<double, 31>& levels, BandGroup group) noexcept
{
    double sum = 0.0;
    for (auto k = group.first; k <= group.last; ++k)
        sum += levels[k];
    return sum / (double) group.size();
}

//==============================================================================
/** A parameter and the value (in the parameter's own units) a rule sets it to. */
struct ParameterValue
{
    const char* id;
    float value;
};

/** What "Click To Master Now!" switches on at the click: every stage, and the master heard (B). */
inline constexpr std::array<ParameterValue, 6> switchedOnByTheButton { {
    { "warmOn", 1.0f },
    { "airOn", 1.0f },
    { "mbOn", 1.0f },
    { "glueOn", 1.0f },
    { "outOn", 1.0f },
    { "ab", 1.0f },
} };

/** Where the button leaves the main knobs and the five trims once the listen has ended: the
    signature positions the page glides them to. A new plug-in starts there. */
inline constexpr std::array<ParameterValue, 10> signaturePositions { {
    { "amount", 100.0f },
    { "loudness", 0.0f },
    { "lowEnd", 0.0f },
    { "width", 0.0f },
    { "air", 0.0f },
    { "tW", 0.0f },
    { "tA", 0.0f },
    { "tC", 0.0f },
    { "tG", 0.0f },
    { "tO", 0.0f },
} };

//==============================================================================
/** How often the message thread hands a fitted gain to the host parameter (and wakes the gain
    refinement); an offline driver runs the same hand-over after as much audio. */
inline constexpr int hostTimerPeriodMs = 66;
inline constexpr double hostTimerPeriodSeconds = hostTimerPeriodMs / 1000.0;
} // namespace cadenzor::voicing
