#include "ReferenceLoader.h"

#include "FfmpegAudioFormat.h"
#include "analysis/LoudnessMeter.h"

#include <cmath>

namespace cadenzor
{
namespace
{
    /** Rates outside this range only come from damaged or hostile headers; taking them at their
        word could mean decoding billions of samples. */
    constexpr double lowestFileRate = 1000.0;
    constexpr double highestFileRate = 768000.0;

    /** Samples decoded per read, so the file is never held at its own rate as a whole. */
    constexpr int decodeChunk = 1 << 16;

    /** No finished song goes 12 dB beyond full scale; a damaged float file may hold anything, even
        values that are not numbers, and must not reach the host's output as such. */
    constexpr float largestSample = 4.0f;

    void makePlayable (float* samples, int count) noexcept
    {
        for (int i = 0; i < count; ++i)
            samples[i] = std::isfinite (samples[i]) ? juce::jlimit (-largestSample, largestSample, samples[i]) : 0.0f;
    }

    ReferenceLoadResult failure (const char* text)
    {
        ReferenceLoadResult result;
        result.error = text;
        return result;
    }

    /** Resamples both channels as they are decoded. The interpolators keep their state between
        chunks, so the result is the same as one pass over the whole file. */
    class StreamingResampler
    {
    public:
        StreamingResampler (double speedRatio, std::vector<float>& leftOut, std::vector<float>& rightOut)
            : ratio (speedRatio)
            , left (leftOut)
            , right (rightOut)
        {
        }

        void push (const float* l, const float* r, int count)
        {
            pendingLeft.insert (pendingLeft.end(), l, l + count);
            pendingRight.insert (pendingRight.end(), r, r + count);

            // Never ask for more output than the pending input covers: each output sample needs at
            // most ratio more input, plus one for where the previous call stopped.
            const auto available = (int) pendingLeft.size();
            const auto safe = (int64_t) std::floor ((available - 2) / ratio);
            produce ((int) std::max<int64_t> (0, std::min<int64_t> (safe, remainingOutput())));
        }

        /** Fills the rest of the output; input past the end of the file reads as silence. */
        void finish()
        {
            const auto silence = (size_t) std::ceil ((double) remainingOutput() * ratio) + 2;
            pendingLeft.resize (pendingLeft.size() + silence, 0.0f);
            pendingRight.resize (pendingRight.size() + silence, 0.0f);

            while (remainingOutput() > 0 && ! pendingLeft.empty())
                produce ((int) std::min<int64_t> (remainingOutput(), decodeChunk));
        }

    private:
        int64_t remainingOutput() const noexcept { return (int64_t) left.size() - written; }

        void produce (int count)
        {
            if (count <= 0)
                return;

            const auto available = (int) pendingLeft.size();
            if (available <= 0)
                return;
            const auto used = leftInterpolator.process (ratio, pendingLeft.data(), left.data() + written, count, available, 0);
            rightInterpolator.process (ratio, pendingRight.data(), right.data() + written, count, available, 0);
            written += count;

            const auto consumed = std::min (used, available);
            pendingLeft.erase (pendingLeft.begin(), pendingLeft.begin() + consumed);
            pendingRight.erase (pendingRight.begin(), pendingRight.begin() + consumed);
        }

        const double ratio;
        std::vector<float>& left;
        std::vector<float>& right;
        int64_t written = 0;
        std::vector<float> pendingLeft, pendingRight;
        juce::WindowedSincInterpolator leftInterpolator, rightInterpolator;
    };
} // namespace

//==============================================================================
ReferenceLoader::ReferenceLoader()
{
    formats.registerBasicFormats();
#if JUCE_LINUX || JUCE_BSD
    formats.registerFormat (new FfmpegAudioFormat (FfmpegAudioFormat::Container::mp3), false);
    formats.registerFormat (new FfmpegAudioFormat (FfmpegAudioFormat::Container::mpeg4), false);
#endif
}

ReferenceLoader::~ReferenceLoader() = default;

ReferenceLoadResult ReferenceLoader::load (const juce::File& file, double hostSampleRate) const
{
    return load (
        file.getFileName(), [file]() -> std::unique_ptr<juce::InputStream>
        { return file.createInputStream(); },
        hostSampleRate);
}

std::unique_ptr<juce::AudioFormatReader> ReferenceLoader::createReader (const juce::String& fileName, const StreamOpener& openStream) const
{
    // The first format that claims the extension and can read the bytes wins, as with the
    // framework's own file lookup.
    const juce::File named (juce::File::getCurrentWorkingDirectory().getChildFile (fileName));
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        auto* format = formats.getKnownFormat (i);
        if (! format->canHandleFile (named))
            continue;

        if (auto stream = openStream())
            if (auto* reader = format->createReaderFor (stream.get(), false))
            {
                stream.release(); // owned by the reader now
                return std::unique_ptr<juce::AudioFormatReader> (reader);
            }
    }
    return nullptr;
}

ReferenceLoadResult ReferenceLoader::load (const juce::String& fileName, const StreamOpener& openStream, double hostSampleRate) const
{
    try
    {
        const auto hostRate = hostSampleRate > 0.0 ? hostSampleRate : 48000.0;

        const auto reader = createReader (fileName, openStream);
        if (reader == nullptr)
            return failure (referenceCannotOpenText);

        const auto fileRate = reader->sampleRate;
        if (! (fileRate >= lowestFileRate && fileRate <= highestFileRate) || reader->numChannels < 1)
            return failure (referenceCannotOpenText);

        const auto length = std::min ((juce::int64) (maximumSeconds * fileRate), reader->lengthInSamples);
        if (length < (juce::int64) fileRate)
            return failure (referenceTooShortText);

        // floor (n * host / file) is exact in doubles for these magnitudes, where n / (file / host)
        // can land a hair below a whole number and lose the last sample.
        const auto outputLength = (size_t) std::floor ((double) length * hostRate / fileRate);

        auto track = std::make_unique<ReferenceTrack>();
        track->left.resize (outputLength);
        track->right.resize (outputLength);

        const auto sameRate = juce::exactlyEqual (fileRate, hostRate);
        StreamingResampler resampler (fileRate / hostRate, track->left, track->right);

        const auto readerChannels = std::min (2, (int) reader->numChannels);
        juce::AudioBuffer<float> chunk (2, decodeChunk);
        for (juce::int64 start = 0; start < length; start += decodeChunk)
        {
            const auto count = (int) std::min<juce::int64> (decodeChunk, length - start);
            if (! reader->read (chunk.getArrayOfWritePointers(), readerChannels, start, count))
                return failure (referenceCannotOpenText);
            for (int ch = 0; ch < readerChannels; ++ch)
                makePlayable (chunk.getWritePointer (ch), count);
            if (readerChannels == 1)
                chunk.copyFrom (1, 0, chunk, 0, 0, count);

            // At equal rates the interpolator would only delay the samples, at great cost.
            if (sameRate)
            {
                std::copy_n (chunk.getReadPointer (0), count, track->left.data() + start);
                std::copy_n (chunk.getReadPointer (1), count, track->right.data() + start);
            }
            else
            {
                resampler.push (chunk.getReadPointer (0), chunk.getReadPointer (1), count);
            }
        }
        if (! sameRate)
            resampler.finish();

        track->loudnessLufs = measureIntegratedLoudness (track->left, track->right, hostRate);

        ReferenceLoadResult result;
        result.spectrum = measureReferenceSpectrum (track->left, track->right, hostRate);
        result.track = std::move (track);
        return result;
    }
    catch (const std::bad_alloc&)
    {
        // A header that promises more than memory holds is as unreadable as a damaged one.
        return failure (referenceCannotOpenText);
    }
}

//==============================================================================
double measureIntegratedLoudness (const std::vector<float>& left, const std::vector<float>& right, double sampleRate)
{
    LoudnessMeter meter;
    meter.prepare (sampleRate);
    meter.setRecording (true);
    const auto n = std::min (left.size(), right.size());
    for (size_t k = 0; k < n; ++k)
        meter.push ((double) left[k], (double) right[k]);
    return meter.integratedLufs();
}

BandLevels measureReferenceSpectrum (const std::vector<float>& left, const std::vector<float>& right, double sampleRate)
{
    constexpr auto frameLength = (size_t) SpectrumAverage::frameLength;
    BandAnalyser analyser;
    BandLevels levels {};
    SpectrumAverage spectrum;
    std::vector<float> mid (frameLength);

    const auto length = std::min (left.size(), right.size());
    for (size_t start = 0; start + frameLength < length; start += (size_t) SpectrumAverage::frameSpacing)
    {
        for (size_t j = 0; j < mid.size(); ++j)
            mid[j] = (left[start + j] + right[start + j]) * 0.5f;

        analyser.analyse (mid.data(), SpectrumAverage::frameLength, sampleRate, levels);
        spectrum.add (levels);
    }
    return spectrum.levels();
}
} // namespace cadenzor
