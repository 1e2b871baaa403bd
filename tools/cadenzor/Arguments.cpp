#include "Arguments.h"

#include "CommandError.h"
#include "processor/CadenzorProcessor.h"

#include <cmath>
#include <string>

namespace cadenzor
{
std::optional<double> parseNumber (const juce::String& text)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty())
        return std::nullopt;
    const auto utf8 = trimmed.toStdString();
    char* end = nullptr;
    const auto value = std::strtod (utf8.c_str(), &end);
    if (end == utf8.c_str() || *end != '\0' || ! std::isfinite (value))
        return std::nullopt;
    return value;
}

int parseBlockSize (const juce::String& text)
{
    const auto parsed = parseNumber (text);
    if (! parsed || *parsed < 1.0 || *parsed > 65536.0 || ! juce::exactlyEqual (*parsed, std::floor (*parsed)))
        fail ("--block needs a whole number of samples between 1 and 65536");
    return (int) *parsed;
}

double parsePercent (const juce::String& option, const juce::String& text)
{
    const auto parsed = parseNumber (text.trimCharactersAtEnd ("%"));
    if (! parsed || *parsed < 0.0 || *parsed > 100.0)
        fail (option + " needs a percentage from 0 to 100");
    return *parsed;
}

juce::File fileArgument (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

float parseParameterValue (const juce::RangedAudioParameter& p, const juce::String& text)
{
    if (auto number = parseNumber (text))
        return (float) *number;

    if (auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (&p))
    {
        const auto index = choice->choices.indexOf (text.trim(), true);
        if (index >= 0)
            return (float) index;
    }
    else if (dynamic_cast<const juce::AudioParameterBool*> (&p) != nullptr)
    {
        const auto t = text.trim().toLowerCase();
        if (t == "on" || t == "true" || t == "yes")
            return 1.0f;
        if (t == "off" || t == "false" || t == "no")
            return 0.0f;
    }
    fail ("value '" + text + "' for parameter '" + p.getParameterID() + "' does not parse");
}

ParameterAssignment parseAssignment (CadenzorProcessor& processor, const juce::String& text)
{
    if (! text.containsChar ('='))
        fail ("--param needs ID=VALUE, got '" + text + "'");
    const auto id = text.upToFirstOccurrenceOf ("=", false, false).trim();
    const auto value = text.fromFirstOccurrenceOf ("=", false, false);
    auto* parameter = processor.parameters.getParameter (id);
    if (parameter == nullptr)
        fail ("unknown parameter id '" + id + "'");
    return { parameter, parseParameterValue (*parameter, value) };
}

} // namespace cadenzor
