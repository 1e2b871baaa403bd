#pragma once

#include "SongSource.h"
#include "analysis/BandAnalysis.h"
#include "analysis/LoudnessMeter.h"
#include "dsp/TruePeakEstimator.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <vector>

namespace cadenzor
{
/** How a file's level moves, one value per 100 ms step of the loudness meter. */
struct LevelTimeline
{
    double stepSeconds = 0.1;
    /** Short-term loudness at the end of every step once a full 3 s window was heard: value k
        belongs to the time shortTermStartSeconds + k * stepSeconds. */
    double shortTermStartSeconds = 3.0;
    std::vector<double> shortTermLufs;
    /** The highest true peak within each step, from the start (the last step may be partial). */
    std::vector<double> truePeakDb;
};

/** Loudness, true peak and tonal balance of a whole file, measured with the plug-in's own meters. */
struct FileAnalysis
{
    double integratedLufs = -70.0;
    double maxMomentaryLufs = -120.691;
    double maxShortTermLufs = -120.691;
    double maxTruePeakDb = -240.0;
    /** The loud part: the 95th percentile of the short-term loudness over the whole file, in
        100 ms steps (full 3 s windows only). The level a master's target describes. */
    double loudPartLufs = -70.0;
    BandLevels bandLevels {};
    LevelTimeline timeline;
    /** Seconds loud enough for the listening pass to count (the pair's mean square above -60 dBFS). */
    double soundSeconds = 0.0;
    /** Samples that were not numbers or were infinite, measured as silence, and where the first was. */
    long long nonFiniteSamples = 0;
    double firstNonFiniteSeconds = 0.0;
};

/** The same measures taken as the audio streams past, so a master can be measured while it is
    written instead of held whole. */
class FileAnalyser
{
public:
    /** Everything, or only the loudness readings and the timeline of short-term loudness: the
        true peak, the band levels and the seconds of sound then keep their floor values. */
    enum class Measures
    {
        all,
        loudnessOnly
    };

    explicit FileAnalyser (double sampleRate, Measures measures = Measures::all);

    /** The next samples of the stream; `right` may be `left` for mono. */
    void push (const float* left, const float* right, int count);
    /** `count` samples of a mono or stereo buffer from `first` on. */
    void push (const juce::AudioBuffer<float>& audio, int first, int count)
    {
        push (audio.getReadPointer (0, first), audio.getReadPointer (audio.getNumChannels() > 1 ? 1 : 0, first), count);
    }
    /** The measures of everything pushed. */
    FileAnalysis finish();

private:
    /** Up to `pieceLength` pairs into the piece, in double, with samples that are not numbers
        or are infinite counted and silenced. */
    void takePiece (const float* left, const float* right, int count);
    void endStep();
    void addToFrames (int count);
    void addFrame();

    double sampleRate;
    bool measuresAll;
    LoudnessMeter meter;
    TruePeakEstimator truePeak;
    double peak = 0.0;
    int stepFill = 0;
    FileAnalysis result;
    long long samplesSeen = 0, soundSamples = 0;

    // The stream is measured a piece at a time, each measure over the whole piece.
    static constexpr int pieceLength = 256;
    std::array<double, pieceLength> pieceLeft {}, pieceRight {};

    BandAnalyser analyser;
    BandLevels frameLevels {};
    SpectrumAverage spectrum;
    std::vector<float> mid;
    int midFill = 0, skipBeforeFrame = 0;
    bool pendingFrame = false;
};

/** Mono and stereo buffers; a mono file is measured as the same signal on both sides. */
FileAnalysis analyseAudio (const juce::AudioBuffer<float>& audio, double sampleRate);

/** The same, reading the song a piece at a time. */
FileAnalysis analyseSong (SongSource& song, FileAnalyser::Measures measures = FileAnalyser::Measures::all);

/** A file on disk and its measures. */
struct AnalysedFile
{
    double sampleRate = 0.0;
    int numChannels = 0, length = 0;
    FileAnalysis analysis;
};

/** Opens, checks and measures a file in one read: a compressed file is measured as the codec's
    damage check decodes it, instead of being decoded a second time. */
AnalysedFile analyseFile (const juce::File& file);
} // namespace cadenzor
