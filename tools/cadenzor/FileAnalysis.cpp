#include "FileAnalysis.h"

#include "AudioFiles.h"
#include "CommandError.h"
#include "StreamCheck.h"

#include "analysis/LoudnessMeter.h"
#include "dsp/CpuClones.h"
#include "dsp/TruePeakEstimator.h"

#include "analysis/ListeningPass.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace cadenzor
{
namespace
{
    constexpr int frameLength = SpectrumAverage::frameLength;

    double toDb (double amplitude) { return 20.0 * std::log10 (std::max (1e-12, amplitude)); }
} // namespace

FileAnalyser::FileAnalyser (double rate, Measures measures)
    : sampleRate (rate)
    , measuresAll (measures == Measures::all)
    , mid ((size_t) frameLength)
{
    meter.prepare (sampleRate);
    meter.setRecording (true);
    meter.letHistoriesGrow();
    truePeak.prepare();
    analyser.prepare (frameLength);
    result.timeline.stepSeconds = meter.getBlockLength() / sampleRate;
    result.timeline.shortTermStartSeconds = LoudnessMeter::ringSize * result.timeline.stepSeconds;
}

CADENZOR_CLONE_FOR_AVX2_FMA void FileAnalyser::push (const float* left, const float* right, int count)
{
    const auto blockLength = meter.getBlockLength();
    for (int done = 0; done < count;)
    {
        // A frame counts once a sample after it has arrived: a frame that ends the file exactly
        // is left out, as the analysis always did.
        if (pendingFrame)
            addFrame();

        // Readings change only when a 100 ms step completes, so a piece never runs past one.
        const auto untilStep = blockLength > 0 ? blockLength - stepFill : pieceLength;
        const auto n = std::min ({ count - done, pieceLength, untilStep });
        takePiece (left + done, right + done, n);
        meter.push (pieceLeft.data(), pieceRight.data(), (size_t) n);
        if (measuresAll)
        {
            truePeak.push (pieceLeft.data(), pieceRight.data(), (size_t) n);
            for (int i = 0; i < n; ++i)
                soundSamples += ListeningPass::isHeard (pieceLeft[(size_t) i], pieceRight[(size_t) i]) ? 1 : 0;
        }
        samplesSeen += n;
        stepFill += n;

        // The maxima count full windows only.
        if (stepFill == blockLength)
        {
            endStep();
            const auto ringFill = meter.getRingFill();
            if (ringFill >= LoudnessMeter::momentarySubBlocks)
                result.maxMomentaryLufs = std::max (result.maxMomentaryLufs, meter.momentaryLufs());
            if (ringFill >= LoudnessMeter::ringSize)
            {
                result.maxShortTermLufs = std::max (result.maxShortTermLufs, meter.shortTermLufs());
                result.timeline.shortTermLufs.push_back (meter.shortTermLufs());
            }
        }

        if (measuresAll)
            addToFrames (n);
        done += n;
    }
}

[[gnu::always_inline]] inline void FileAnalyser::takePiece (const float* left, const float* right, int count)
{
    constexpr auto largest = std::numeric_limits<double>::max();
    int finite = 0;
    for (size_t i = 0; i < (size_t) count; ++i)
    {
        pieceLeft[i] = left[i];
        pieceRight[i] = right[i];
        finite += std::abs (pieceLeft[i]) <= largest && std::abs (pieceRight[i]) <= largest ? 1 : 0;
    }
    if (finite == count)
        return;

    // The plug-in hears a sample that is not a number, or infinite, as silence; measured the
    // same way, and counted so the commands can say so.
    for (size_t i = 0; i < (size_t) count; ++i)
    {
        auto& l = pieceLeft[i];
        auto& r = pieceRight[i];
        if (std::isfinite (l) && std::isfinite (r))
            continue;
        if (result.nonFiniteSamples == 0)
            result.firstNonFiniteSeconds = (double) (samplesSeen + (long long) i) / sampleRate;
        result.nonFiniteSamples += (std::isfinite (l) ? 0 : 1) + (std::isfinite (r) ? 0 : 1);
        l = std::isfinite (l) ? l : 0.0;
        r = std::isfinite (r) ? r : 0.0;
    }
}

[[gnu::always_inline]] inline void FileAnalyser::addToFrames (int count)
{
    for (int i = 0; i < count;)
    {
        if (skipBeforeFrame > 0)
        {
            const auto skipped = std::min (skipBeforeFrame, count - i);
            skipBeforeFrame -= skipped;
            i += skipped;
            continue;
        }

        const auto n = std::min (frameLength - midFill, count - i);
        for (int k = 0; k < n; ++k, ++i)
            mid[(size_t) midFill++] = ((float) pieceLeft[(size_t) i] + (float) pieceRight[(size_t) i]) * 0.5f;
        if (midFill == frameLength)
        {
            analyser.analyse (mid.data(), frameLength, sampleRate, frameLevels);
            midFill = 0;
            skipBeforeFrame = SpectrumAverage::frameSpacing - frameLength;
            pendingFrame = true;
            if (i < count)
                addFrame(); // a sample of this piece came after it
        }
    }
}

void FileAnalyser::endStep()
{
    stepFill = 0;
    if (! measuresAll)
        return;
    const auto stepPeak = truePeak.takePeak();
    peak = std::max (peak, stepPeak);
    result.timeline.truePeakDb.push_back (toDb (stepPeak));
}

void FileAnalyser::addFrame()
{
    spectrum.add (frameLevels);
    pendingFrame = false;
}

FileAnalysis FileAnalyser::finish()
{
    result.integratedLufs = meter.integratedLufs();
    auto sorted = result.timeline.shortTermLufs;
    std::sort (sorted.begin(), sorted.end());
    result.loudPartLufs = ListeningPass::percentile95 (sorted.data(), (int) sorted.size());
    if (! measuresAll)
        return result;

    // Flush the estimator's look-back so the last samples count too, in the last step they
    // could belong to.
    for (int i = 0; i < TruePeakEstimator::numTaps; ++i)
        truePeak.push (0.0, 0.0);
    if (stepFill > 0)
        endStep();
    else if (const auto tailPeak = truePeak.takePeak(); ! result.timeline.truePeakDb.empty() && tailPeak > 0.0)
    {
        auto& last = result.timeline.truePeakDb.back();
        last = std::max (last, toDb (tailPeak));
        peak = std::max (peak, tailPeak);
    }

    result.soundSeconds = (double) soundSamples / sampleRate;
    result.maxTruePeakDb = toDb (peak);

    result.bandLevels = spectrum.levels();
    return result;
}

FileAnalysis analyseAudio (const juce::AudioBuffer<float>& audio, double sampleRate)
{
    BufferSource song (audio, sampleRate);
    return analyseSong (song);
}

FileAnalysis analyseSong (SongSource& song, FileAnalyser::Measures measures)
{
    FileAnalyser analyser (song.getSampleRate(), measures);
    constexpr int pieceLength = 1 << 16;
    juce::AudioBuffer<float> piece (song.getNumChannels(), pieceLength);
    for (int start = 0; start < song.getLength(); start += pieceLength)
    {
        const auto n = std::min (pieceLength, song.getLength() - start);
        song.read (piece, start, n);
        analyser.push (piece, 0, n);
    }
    return analyser.finish();
}

AnalysedFile analyseFile (const juce::File& file)
{
    AnalysedFile result;
    {
        const auto reader = openAudioFileForDecoding (file);
        result.sampleRate = reader->sampleRate;
        result.numChannels = (int) reader->numChannels;
        result.length = (int) reader->lengthInSamples;
    }

    FileAnalyser analyser (result.sampleRate);
    const auto measure = [&analyser] (const juce::AudioBuffer<float>& piece)
    { analyser.push (piece, 0, piece.getNumSamples()); };
    if (const auto measured = decodeCheckingStream (file, result.numChannels, result.length, measure))
    {
        if (*measured != result.length)
            fail ("cannot read '" + file.getFullPathName() + "': the decoded audio is shorter than the file says");
        result.analysis = analyser.finish();
        return result;
    }

    FileSource song (file);
    result.analysis = analyseSong (song);
    return result;
}
} // namespace cadenzor
