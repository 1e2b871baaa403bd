#include "Parameters.h"

namespace cadenzor
{
const std::array<const char*, numParameters> parameterIds {
    "amount", "loudness", "lowEnd", "width", "air", "tW", "tA", "tC", "tG", "tO",
    "warmOn", "airOn", "mbOn", "glueOn", "outOn",
    "ab", "target", "lm", "delta", "ref", "check", "ceilMode", "dither",
    "clip", "tilt", "presence", "match", "punch", "tguard", "monoBelow", "autoGain"
};

namespace
{
    // Hosts key automation and saved projects on (id, version); bump only with a migration.
    constexpr int parameterVersion = 1;

    juce::ParameterID pid (ParamIndex index)
    {
        return { parameterId (index), parameterVersion };
    }

    std::unique_ptr<juce::AudioParameterFloat> makeFloat (ParamIndex index, const char* name, float minValue, float maxValue, float defaultValue, const char* label)
    {
        return std::make_unique<juce::AudioParameterFloat> (pid (index), name,
                                                            juce::NormalisableRange<float> (minValue, maxValue),
                                                            defaultValue,
                                                            juce::AudioParameterFloatAttributes().withLabel (label));
    }

    std::unique_ptr<juce::AudioParameterBool> makeBool (ParamIndex index, const char* name, bool defaultValue)
    {
        return std::make_unique<juce::AudioParameterBool> (pid (index), name, defaultValue);
    }

    std::unique_ptr<juce::AudioParameterChoice> makeChoice (ParamIndex index, const char* name, const juce::StringArray& choices, int defaultIndex)
    {
        return std::make_unique<juce::AudioParameterChoice> (pid (index), name, choices, defaultIndex);
    }
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    using P = ParamIndex;
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (makeFloat (P::amount, "My Sound", 0.0f, 100.0f, 100.0f, "%"),
                makeFloat (P::loudness, "Loudness", -3.0f, 3.0f, 0.0f, "dB"),
                makeFloat (P::lowEnd, "Low End", -3.0f, 3.0f, 0.0f, "dB"),
                makeFloat (P::width, "Width", -50.0f, 50.0f, 0.0f, "%"),
                makeFloat (P::air, "Air", -3.0f, 3.0f, 0.0f, "dB"),
                makeFloat (P::tW, "Warmth Drive", -1.0f, 1.0f, 0.0f, ""),
                makeFloat (P::tA, "Air Lift", -1.0f, 1.0f, 0.0f, ""),
                makeFloat (P::tC, "Multiband Hold", -1.0f, 1.0f, 0.0f, ""),
                makeFloat (P::tG, "Glue Punch", -1.0f, 1.0f, 0.0f, ""),
                makeFloat (P::tO, "Output Ceiling", -1.0f, 1.0f, 0.0f, ""),
                makeBool (P::warmOn, "Warmth On", true),
                makeBool (P::airOn, "Air On", true),
                makeBool (P::mbOn, "Multiband On", true),
                makeBool (P::glueOn, "Glue On", true),
                makeBool (P::outOn, "Output On", true),
                makeChoice (P::ab, "A/B", { "A - Original", "B - Cadenzor" }, 1),
                makeChoice (P::target, "Target", { "Club -8", "Signature -9.4", "Streaming Preview" }, 1),
                makeBool (P::lm, "Level Matched", true),
                makeBool (P::delta, "Delta", false),
                makeBool (P::ref, "Reference", false),
                makeChoice (P::check, "Check", { "Off", "Mono", "Phone", "Club" }, 0),
                makeChoice (P::ceilMode, "Ceiling", { "Exact -0.5 dBFS", "Streaming Safe -1 dBTP" }, 0),
                makeBool (P::dither, "Dither 16-bit", false),
                makeFloat (P::clip, "Clip Character", -1.0f, 1.0f, 0.0f, ""),
                makeFloat (P::tilt, "Tilt", -3.0f, 3.0f, 0.0f, "dB"),
                makeFloat (P::presence, "Presence", -3.0f, 3.0f, 0.0f, "dB"),
                makeFloat (P::match, "Match", 0.0f, 100.0f, 0.0f, "%"),
                makeFloat (P::punch, "Punch", -100.0f, 100.0f, 0.0f, "%"),
                makeFloat (P::tguard, "Transient Guard", 0.0f, 100.0f, 0.0f, "%"),
                makeFloat (P::monoBelow, "Mono Below", 0.0f, 200.0f, 0.0f, "Hz"),
                makeFloat (P::autoGain, "Fitted Gain", -12.0f, 30.0f, 6.0f, "dB"));

    return layout;
}

RawParameterValues::RawParameterValues (juce::AudioProcessorValueTreeState& tree)
{
    for (size_t i = 0; i < values.size(); ++i)
    {
        values[i] = tree.getRawParameterValue (parameterIds[i]);
        jassert (values[i] != nullptr);
    }
}
} // namespace cadenzor
