#pragma once

#include "ReferenceTrack.h"
#include "analysis/BandAnalysis.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>

namespace cadenzor
{
/** The two failures the user is told about. */
inline constexpr const char* referenceCannotOpenText = "That file type can't be opened.";
inline constexpr const char* referenceTooShortText = "That file is too short.";

/** Patterns of the reference dialog; also the file types the loader reads. */
inline constexpr const char* referenceFilePatterns = "*.wav;*.aif;*.aiff;*.flac;*.mp3;*.m4a;*.ogg";

/** What a load produced: a playable, measured record, or the text that says why not. */
struct ReferenceLoadResult
{
    std::unique_ptr<ReferenceTrack> track; // null when the load failed
    BandLevels spectrum {};
    juce::String error;

    bool ok() const noexcept { return track != nullptr; }
};

/** Turns an audio file into a reference record: decodes at most its first 600 seconds,
    resamples to the host rate and measures integrated loudness and band spectrum. Runs on the
    message thread and takes as long as the file needs; touches nothing outside itself.

    The decoders are tried in a fixed order by file extension: WAV, AIFF, FLAC, Ogg Vorbis, then
    the platform's (CoreAudio on macOS; on Linux MP3 and M4A through FFmpeg). */
class ReferenceLoader
{
public:
    static constexpr double maximumSeconds = 600.0;

    ReferenceLoader();
    ~ReferenceLoader();

    /** Loads a file from disk. */
    ReferenceLoadResult load (const juce::File& file, double hostSampleRate) const;

    /** Opens a fresh stream over the same bytes each time it is called. */
    using StreamOpener = std::function<std::unique_ptr<juce::InputStream>()>;

    /** Loads bytes that carry `fileName`'s extension; the format is chosen by that name. */
    ReferenceLoadResult load (const juce::String& fileName, const StreamOpener& openStream, double hostSampleRate) const;

    /** The formats in the order they are tried. */
    const juce::AudioFormatManager& getFormats() const noexcept { return formats; }

private:
    std::unique_ptr<juce::AudioFormatReader> createReader (const juce::String& fileName, const StreamOpener& openStream) const;

    juce::AudioFormatManager formats;

    JUCE_DECLARE_NON_COPYABLE (ReferenceLoader)
};

/** Integrated loudness of a stereo pair at `sampleRate`; -70 when nothing passes the gates. */
double measureIntegratedLoudness (const std::vector<float>& left, const std::vector<float>& right, double sampleRate);

/** Band levels of a stereo pair: the mean band power of 4096-sample mid frames that start every
    8192 samples (every frame that ends before the last sample), in dB. -200 in every band when
    the pair is too short for one frame. */
BandLevels measureReferenceSpectrum (const std::vector<float>& left, const std::vector<float>& right, double sampleRate);
} // namespace cadenzor
