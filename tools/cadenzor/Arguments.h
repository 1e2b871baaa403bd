#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

class CadenzorProcessor;

namespace cadenzor
{
/** What a host commonly asks for; `--block` changes it. */
constexpr int defaultBlockSize = 512;

/** A finite number filling the whole text, or nothing. */
std::optional<double> parseNumber (const juce::String& text);

/** A `--block` value: a whole number of samples from 1 to 65536. */
int parseBlockSize (const juce::String& text);

/** A percentage from 0 to 100, a trailing % allowed. */
double parsePercent (const juce::String& option, const juce::String& text);

/** A path as the user typed it, relative to the working folder. */
juce::File fileArgument (const juce::String& path);

/** Raw value for a parameter from a number or, for switches and choices, their text. */
float parseParameterValue (const juce::RangedAudioParameter& p, const juce::String& text);

struct ParameterAssignment
{
    juce::RangedAudioParameter* parameter;
    float value;
};

/** An `ID=VALUE` checked against the processor's parameters. */
ParameterAssignment parseAssignment (CadenzorProcessor& processor, const juce::String& text);
} // namespace cadenzor
