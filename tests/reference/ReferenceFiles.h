#pragma once

#include "support/TempFolder.h"
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <functional>

namespace cadenzor::test
{
/** A folder of files made for one test, removed with it. */
class ScratchFolder
{
public:
    ScratchFolder()
        : folder (uniqueTempFolder ("cadenzor-reference-test"))
    {
        folder.createDirectory();
    }

    ~ScratchFolder() { folder.deleteRecursively(); }

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }
    const juce::File& get() const noexcept { return folder; }

private:
    juce::File folder;
};

/** channel, sample index -> value */
using SampleFunction = std::function<float (int, int)>;

inline SampleFunction sine (double frequency, double sampleRate, float level)
{
    return [=] (int, int i)
    { return level * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / sampleRate); };
}

/** Writes `numSamples` of `generator` with the given format; false if the writer refused. */
inline bool writeAudioFile (juce::AudioFormat& format, const juce::File& file, int channels, double sampleRate, int numSamples, const SampleFunction& generator, int bitsPerSample = 16, int quality = 0)
{
    juce::AudioBuffer<float> buffer (channels, numSamples);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (ch, i, generator (ch, i));

    file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;

    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), sampleRate, (unsigned int) channels, bitsPerSample, {}, quality));
    if (writer == nullptr)
        return false;
    stream.release(); // owned by the writer
    return writer->writeFromAudioSampleBuffer (buffer, 0, numSamples);
}

inline juce::File writeWav (const juce::File& file, int channels, double sampleRate, int numSamples, const SampleFunction& generator)
{
    juce::WavAudioFormat wav;
    return writeAudioFile (wav, file, channels, sampleRate, numSamples, generator) ? file : juce::File();
}

/** Debian's ffmpeg makes the MP3 and M4A files; without it those tests are skipped. */
inline bool ffmpegAvailable()
{
    juce::ChildProcess probe;
    return probe.start ("ffmpeg -version", juce::ChildProcess::wantStdOut) && probe.waitForProcessToFinish (20000)
           && probe.getExitCode() == 0;
}

/** Encodes `source` into `destination` (format by extension); false on any failure. */
inline bool encodeWithFfmpeg (const juce::File& source, const juce::File& destination, const juce::StringArray& codecArguments = {})
{
    juce::StringArray command { "ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-i", source.getFullPathName() };
    command.addArray (codecArguments);
    command.add (destination.getFullPathName());

    juce::ChildProcess encoder;
    return encoder.start (command, juce::ChildProcess::wantStdErr) && encoder.waitForProcessToFinish (60000)
           && encoder.getExitCode() == 0 && destination.getSize() > 0;
}
} // namespace cadenzor::test
