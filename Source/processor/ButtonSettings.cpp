#include "ButtonSettings.h"

#include "ParameterTable.h"
#include "voicing/Voicing.h"

#include <string_view>

namespace cadenzor
{
namespace
{
    /** The rows of the button's settings name parameters that exist; checked while compiling. */
    consteval bool buttonSettingsNameParameters()
    {
        for (const auto& setting : voicing::switchedOnByTheButton)
            (void) parameterIndex (setting.id);
        for (const auto& setting : voicing::signaturePositions)
            (void) parameterIndex (setting.id);
        return true;
    }
    static_assert (buttonSettingsNameParameters());

    void apply (juce::AudioProcessorValueTreeState& parameters, const voicing::ParameterValue& setting)
    {
        auto* parameter = parameters.getParameter (setting.id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (setting.value));
    }
} // namespace

void applyButtonSettings (juce::AudioProcessorValueTreeState& parameters)
{
    for (const auto& setting : voicing::switchedOnByTheButton)
        apply (parameters, setting);
    for (const auto& setting : voicing::signaturePositions)
        apply (parameters, setting);
}

ChainSettings atSignaturePositions (ChainSettings settings) noexcept
{
    for (const auto& setting : voicing::signaturePositions)
        for (const auto& row : parameterTable)
            if (std::string_view (row.id) == setting.id)
                readInto (settings, row, setting.value);
    return settings;
}
} // namespace cadenzor
