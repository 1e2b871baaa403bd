#include "Parameters.h"

namespace cadenzor
{
namespace
{
    // Hosts key automation and saved projects on (id, version); bump only with a migration.
    constexpr int parameterVersion = 1;

    std::unique_ptr<juce::RangedAudioParameter> makeParameter (const ParameterRow& row)
    {
        const juce::ParameterID id { row.id, parameterVersion };
        switch (row.kind)
        {
            case ParameterKind::toggle:
                return std::make_unique<juce::AudioParameterBool> (id, row.name, row.defaultValue > 0.5f);
            case ParameterKind::choice:
            {
                juce::StringArray choices;
                for (int i = 0; i < row.numChoices(); ++i)
                    choices.add (row.choices[(size_t) i]);
                return std::make_unique<juce::AudioParameterChoice> (id, row.name, choices, (int) row.defaultValue);
            }
            case ParameterKind::number:
                break;
        }
        return std::make_unique<juce::AudioParameterFloat> (id, row.name,
                                                            juce::NormalisableRange<float> (row.minValue, row.maxValue, row.interval),
                                                            row.defaultValue,
                                                            juce::AudioParameterFloatAttributes().withLabel (row.unit));
    }
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (const auto& row : parameterTable)
        layout.add (makeParameter (row));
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
