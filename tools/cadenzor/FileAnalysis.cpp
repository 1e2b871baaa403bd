#include "FileAnalysis.h"

#include "analysis/LoudnessMeter.h"
#include "dsp/TruePeakEstimator.h"

#include "analysis/ListeningPass.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace cadenzor
{
namespace
{
    constexpr int frameLength = 4096;
    constexpr int frameHop = 8192; // half the material, as the reference track's spectrum

    double toDb (double amplitude) { return 20.0 * std::log10 (std::max (1e-12, amplitude)); }
} // namespace

FileAnalysis analyseAudio (const juce::AudioBuffer<float>& audio, double sampleRate)
{
    FileAnalysis result;
    const auto* left = audio.getReadPointer (0);
    const auto* right = audio.getReadPointer (audio.getNumChannels() > 1 ? 1 : 0);
    const auto length = audio.getNumSamples();

    LoudnessMeter meter;
    meter.prepare (sampleRate);
    meter.setRecording (true);
    TruePeakEstimator truePeak;
    truePeak.prepare();

    double peak = 0.0;
    std::vector<double> shortTerm;
    const auto blockLength = meter.getBlockLength();
    for (int i = 0; i < length; ++i)
    {
        const auto l = (double) left[i];
        const auto r = (double) right[i];
        meter.push (l, r);
        peak = std::max (peak, truePeak.process (l, r));

        // Readings change only when a 100 ms sub-block completes; the maxima count full windows only.
        if (blockLength > 0 && (i + 1) % blockLength == 0)
        {
            const auto ringFill = meter.getRingFill();
            if (ringFill >= LoudnessMeter::momentarySubBlocks)
                result.maxMomentaryLufs = std::max (result.maxMomentaryLufs, meter.momentaryLufs());
            if (ringFill >= LoudnessMeter::ringSize)
            {
                result.maxShortTermLufs = std::max (result.maxShortTermLufs, meter.shortTermLufs());
                shortTerm.push_back (meter.shortTermLufs());
            }
        }
    }
    // Flush the estimator's look-back so the last samples count too.
    for (int i = 0; i < 12; ++i)
        peak = std::max (peak, truePeak.process (0.0, 0.0));

    result.integratedLufs = meter.integratedLufs();
    std::sort (shortTerm.begin(), shortTerm.end());
    result.loudPartLufs = ListeningPass::percentile95 (shortTerm.data(), (int) shortTerm.size());
    result.maxTruePeakDb = toDb (peak);

    // Average band power over 4096-sample frames of the mid signal.
    Fft fft;
    fft.prepare (12);
    BandAnalyser analyser;
    BandLevels frameLevels {};
    std::array<double, 31> powerSums {};
    std::vector<float> mid ((size_t) frameLength);
    int frames = 0;
    for (int start = 0; start + frameLength < length; start += frameHop)
    {
        for (int j = 0; j < frameLength; ++j)
            mid[(size_t) j] = (left[start + j] + right[start + j]) * 0.5f;
        analyser.analyse (mid.data(), frameLength, fft, sampleRate, frameLevels);
        for (size_t b = 0; b < powerSums.size(); ++b)
            powerSums[b] += std::pow (10.0, frameLevels[b] / 10.0);
        ++frames;
    }
    for (size_t b = 0; b < powerSums.size(); ++b)
        result.bandLevels[b] = frames == 0 ? -200.0 : 10.0 * std::log10 (powerSums[b] / std::max (frames, 1) + 1e-20);
    return result;
}
} // namespace cadenzor
