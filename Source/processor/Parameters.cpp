#include "Parameters.h"

namespace cadenzor
{
namespace
{
    // Hosts key automation and saved projects on (id, version); bump only with a migration.
    constexpr int parameterVersion = 1;

    std::unique_ptr<juce::RangedAudioParameter> makeParameter (const ParameterSpec& spec)
    {
        const juce::ParameterID id { spec.id, parameterVersion };
        switch (spec.kind)
        {
            case ParameterKind::toggle:
                return std::make_unique<juce::AudioParameterBool> (id, spec.name, spec.defaultValue > 0.5f);
            case ParameterKind::choice:
            {
                juce::StringArray choices;
                for (int i = 0; i < spec.numChoices(); ++i)
                    choices.add (spec.choices[(size_t) i]);
                return std::make_unique<juce::AudioParameterChoice> (id, spec.name, choices, (int) spec.defaultValue);
            }
            case ParameterKind::number:
                break;
        }
        return std::make_unique<juce::AudioParameterFloat> (id, spec.name,
                                                            juce::NormalisableRange<float> (spec.minValue, spec.maxValue, spec.interval),
                                                            spec.defaultValue,
                                                            juce::AudioParameterFloatAttributes().withLabel (spec.unit));
    }
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (const auto& spec : parameterTable)
        layout.add (makeParameter (spec));
    return layout;
}

RawParameterValues::RawParameterValues (juce::AudioProcessorValueTreeState& tree)
{
    for (size_t i = 0; i < values.size(); ++i)
    {
        values[i] = tree.getRawParameterValue (parameterTable[i].id);
        jassert (values[i] != nullptr);
    }
}
} // namespace cadenzor
