#pragma once

#include "ScratchFile.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace cadenzor
{
/** What the tool writes unless asked otherwise. */
constexpr int defaultBitDepth = 24;

/** A reader for a mono or stereo file, after the checks every command makes: readable, a
    plausible rate, not too long, not cut short. */
std::unique_ptr<juce::AudioFormatReader> openAudioFile (const juce::File& file);

/** The same checks but the damaged-stream one, for a caller that decodes the file with
    `decodeCheckingStream` itself. */
std::unique_ptr<juce::AudioFormatReader> openAudioFileForDecoding (const juce::File& file);

/** The format the output's extension names. */
std::unique_ptr<juce::AudioFormat> formatForExtension (const juce::File& file);

/** An audio file written piece by piece into a scratch file beside the target, which only
    `commit` puts in the target's place: a failure, an interruption or a writer dropped without
    committing never leaves a partial file and never touches an existing one. */
class AudioFileWriter
{
public:
    AudioFileWriter (const juce::File& target, double sampleRate, int numChannels, int bitDepth = defaultBitDepth);

    void write (const juce::AudioBuffer<float>& buffer, int first, int count);
    void commit();

private:
    juce::File target;
    ScratchFile temp;
    std::unique_ptr<juce::AudioFormatWriter> writer;
};

/** Writes through a temporary file beside the target, so a failure never leaves a partial file. */
void writeAudioFile (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate, int bitDepth = defaultBitDepth);

/** Writes text through a scratch file beside the target, like the audio files. */
void writeTextFile (const juce::File& file, const juce::String& text);

/** The processor works at these rates; anything else would be passed through unmastered. */
void refuseUnsupportedRate (const juce::File& file, double sampleRate);

/** Whether two paths name one file, through links and relative parts; an output that does
    not exist yet is compared by where it would be. */
bool isSameFile (const juce::File& a, const juce::File& b);

/** Writing the master over its own source would destroy the user's original. */
void refuseOverwritingInput (const juce::File& input, const juce::File& output);
} // namespace cadenzor
