#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <random>
#include <string_view>
#include <vector>

/** What the VST3 and LV2 hosting tests share: the session they run, the settings that turn the
    chain into a pure delay, and the checks on the audio that comes back. */
namespace cadenzor::hosttest
{
static constexpr double sampleRate = 48000.0;
static constexpr int blockSize = 512;
static constexpr int latencyAt48k = 4704;
static constexpr int numChannels = 2;

/** Output must match the delayed input this closely; anything bigger is processing, not rounding. */
static constexpr float delayTolerance = 1.0e-5f;

/** The parameters as hosts see them, in the order they are published. Saved automation and
    projects refer to these, so a change here breaks sessions. */
struct PublishedParameter
{
    const char* id;
    const char* name;
};

static constexpr int numPluginParameters = 31;

static constexpr std::array<PublishedParameter, numPluginParameters> publishedParameters { {
    { "amount", "My Sound" },
    { "loudness", "Loudness" },
    { "lowEnd", "Low End" },
    { "width", "Width" },
    { "air", "Air" },
    { "tW", "Warmth Drive" },
    { "tA", "Air Lift" },
    { "tC", "Multiband Hold" },
    { "tG", "Glue Punch" },
    { "tO", "Output Ceiling" },
    { "warmOn", "Warmth On" },
    { "airOn", "Air On" },
    { "mbOn", "Multiband On" },
    { "glueOn", "Glue On" },
    { "outOn", "Output On" },
    { "ab", "A/B" },
    { "target", "Target" },
    { "lm", "Level Matched" },
    { "delta", "Delta" },
    { "ref", "Reference" },
    { "check", "Check" },
    { "ceilMode", "Ceiling" },
    { "dither", "Dither 16-bit" },
    { "clip", "Clip Character" },
    { "tilt", "Tilt" },
    { "presence", "Presence" },
    { "match", "Match" },
    { "punch", "Punch" },
    { "tguard", "Transient Guard" },
    { "monoBelow", "Mono Below" },
    { "autoGain", "Fitted Gain" },
} };

/** Where a parameter sits in the published order; -1 if it is not published. */
inline int publishedIndexOf (std::string_view id)
{
    for (size_t i = 0; i < publishedParameters.size(); ++i)
        if (id == publishedParameters[i].id)
            return (int) i;
    return -1;
}

/** A parameter value the way each format carries it: VST3 normalised, LV2 in plain units. */
struct Setting
{
    const char* id;
    float plain;
    float normalised;
};

/** Amount 0, every stage off, 0 dB of fitted gain (range -12..30) and no level matching. */
static constexpr std::array<Setting, 8> neutralSettings { {
    { "amount", 0.0f, 0.0f },
    { "warmOn", 0.0f, 0.0f },
    { "airOn", 0.0f, 0.0f },
    { "mbOn", 0.0f, 0.0f },
    { "glueOn", 0.0f, 0.0f },
    { "outOn", 0.0f, 0.0f },
    { "autoGain", 0.0f, 12.0f / 42.0f },
    { "lm", 0.0f, 0.0f },
} };

/** Uniform white noise in [-level, level], the same for the same seed. */
inline std::vector<float> makeNoise (size_t numSamples, float level, unsigned seed)
{
    std::mt19937 engine (seed);
    std::uniform_real_distribution<float> distribution (-level, level);
    std::vector<float> samples (numSamples);
    std::generate (samples.begin(), samples.end(), [&]
                   { return distribution (engine); });
    return samples;
}

using Channels = std::array<std::vector<float>, numChannels>;

/** Independent noise on each channel, so a swapped or mixed channel shows. */
inline Channels makeStereoNoise (size_t numSamples, float level)
{
    return { makeNoise (numSamples, level, 17u), makeNoise (numSamples, level, 29u) };
}

/** The largest difference between `output` and `input` delayed by `delay` samples, with silence
    before the input starts. */
inline float maxDelayedError (const std::vector<float>& input, const std::vector<float>& output, int delay)
{
    auto worst = 0.0f;
    for (size_t i = 0; i < output.size(); ++i)
    {
        const auto expected = i >= (size_t) delay ? input[i - (size_t) delay] : 0.0f;
        worst = std::max (worst, std::abs (output[i] - expected));
    }
    return worst;
}

inline bool allFinite (const std::vector<float>& samples)
{
    return std::all_of (samples.begin(), samples.end(), [] (float s)
                        { return std::isfinite (s); });
}

inline double rms (const std::vector<float>& samples, size_t from)
{
    if (from >= samples.size())
        return 0.0;

    auto sum = 0.0;
    for (auto i = from; i < samples.size(); ++i)
        sum += (double) samples[i] * (double) samples[i];
    return std::sqrt (sum / (double) (samples.size() - from));
}
} // namespace cadenzor::hosttest
