#include "EqualisedSong.h"

#include "AudioFiles.h"
#include "CommandError.h"
#include "dsp/Fft.h"

#include <algorithm>

namespace cadenzor
{
namespace
{
    /** Samples `first` to `first + count` of the song into `dest`, silence where they lie beyond
        either end. */
    void readPadded (SongSource& song, juce::AudioBuffer<float>& dest, int first, int count)
    {
        dest.clear();
        const auto from = std::max (0, first), to = std::min (song.getLength(), first + count);
        if (to <= from)
            return;
        juce::AudioBuffer<float> inside (dest.getArrayOfWritePointers(), dest.getNumChannels(), from - first, to - from);
        song.read (inside, from, to - from);
    }
} // namespace

void filterLinearPhase (SongSource& song, const std::vector<double>& taps, const FilteredPieceSink& sink, const OfflineRenderer::Progress& progress)
{
    jassert (taps.size() % 2 == 1);
    const auto numTaps = (int) taps.size();
    const auto delay = (numTaps - 1) / 2;

    // Each transform yields all but the first numTaps - 1 of its points as output: a transform
    // eight times the FIR's length keeps seven eighths of its work.
    int order = 4;
    while ((1 << order) < 8 * std::max (1, numTaps - 1))
        ++order;
    const auto points = 1 << order;
    const auto hop = points - (numTaps - 1);

    Fft fft;
    fft.prepare (order);
    std::vector<double> firRe ((size_t) points), firIm ((size_t) points);
    std::copy (taps.begin(), taps.end(), firRe.begin());
    fft.forwardToBitReversed (firRe.data(), firIm.data());

    const auto channels = song.getNumChannels();
    const auto length = song.getLength();
    juce::AudioBuffer<float> input (channels, points), output (channels, hop);
    std::vector<double> re ((size_t) points), im ((size_t) points);
    for (int start = 0; start < length; start += hop)
    {
        // Output sample t is the sum of taps[k] x[t + delay - k], so the block that makes
        // output from `start` on begins `delay` samples before it.
        readPadded (song, input, start - delay, points);
        const auto* left = input.getReadPointer (0);
        const auto* right = input.getReadPointer (channels > 1 ? 1 : 0);
        for (int j = 0; j < points; ++j)
        {
            re[(size_t) j] = left[j];
            im[(size_t) j] = channels > 1 ? right[j] : 0.0;
        }
        fft.forwardToBitReversed (re.data(), im.data());
        for (size_t k = 0; k < (size_t) points; ++k)
        {
            const auto r = re[k] * firRe[k] - im[k] * firIm[k];
            im[k] = re[k] * firIm[k] + im[k] * firRe[k];
            re[k] = r;
        }
        fft.inverseFromBitReversed (re.data(), im.data());

        // The first numTaps - 1 points wrapped round the block's end; the rest is the output.
        const auto count = std::min (hop, length - start);
        auto* outLeft = output.getWritePointer (0);
        auto* outRight = output.getWritePointer (channels > 1 ? 1 : 0);
        for (int i = 0; i < count; ++i)
        {
            outLeft[i] = (float) re[(size_t) (numTaps - 1 + i)];
            if (channels > 1)
                outRight[i] = (float) im[(size_t) (numTaps - 1 + i)];
        }
        sink (output, count);
        if (progress)
            progress ((double) (start + count) / length);
    }
}

EqualisedSong::EqualisedSong (SongSource& song, const std::vector<double>& taps, const juce::File& target, const OfflineRenderer::Progress& progress)
    : file (target)
{
    sampleRate = song.getSampleRate();
    numChannels = song.getNumChannels();
    length = song.getLength();

    {
        AudioFileWriter writer (file.getFile(), sampleRate, numChannels, 32);
        FileAnalyser analyser (sampleRate, FileAnalyser::Measures::loudnessOnly);
        const auto keep = [&] (const juce::AudioBuffer<float>& piece, int count)
        {
            writer.write (piece, 0, count);
            analyser.push (piece, 0, count);
        };
        filterLinearPhase (song, taps, keep, progress);
        writer.commit();
        loudness = analyser.finish();
    }
    source = std::make_unique<FileSource> (file.getFile());
    if (source->getLength() != length)
        fail ("cannot keep the equalised song in '" + file.getFile().getParentDirectory().getFullPathName() + "'");
}

EqualisedSong::~EqualisedSong()
{
    source.reset(); // closes the file before it is deleted
}

void EqualisedSong::read (juce::AudioBuffer<float>& dest, int start, int count)
{
    source->read (dest, start, count);
}
} // namespace cadenzor
