/*
 * Gives rendering and measuring one way to read a song in pieces, whether it lies in memory,
 * inside another song or on disk. Each constructor fixes rate, channel count and length once, and
 * read() relies on them from then on. A FileSource either checks its file for damage and reads it
 * directly, or decodes it to a scratch WAV first and swaps its reader to that; after that, reads
 * go through one cache that fill() moves along the file.
 */
#include "SongSource.h"

#include "AudioFiles.h"
#include "CommandError.h"
#include "StreamCheck.h"

namespace cadenzor
{
// The samples are referenced, not copied: the buffer must outlive this source and keep its size,
// as the length is taken only here.
BufferSource::BufferSource (const juce::AudioBuffer<float>& buffer, double rate)
    : audio (buffer)
{
    sampleRate = rate;
    numChannels = buffer.getNumChannels();
    length = buffer.getNumSamples();
}

void BufferSource::read (juce::AudioBuffer<float>& dest, int start, int count)
{
    jassert (start >= 0 && count >= 0 && start + count <= length);
    for (int ch = 0; ch < numChannels; ++ch)
        dest.copyFrom (ch, 0, audio, ch, start, count);
}

StretchSource::StretchSource (SongSource& wholeSong, int firstSample, int stretchLength)
    : song (wholeSong)
    , first (firstSample)
{
    jassert (first >= 0 && stretchLength >= 0 && first + stretchLength <= song.getLength());
    sampleRate = song.getSampleRate();
    numChannels = song.getNumChannels();
    length = stretchLength;
}

void StretchSource::read (juce::AudioBuffer<float>& dest, int start, int count)
{
    jassert (start >= 0 && count >= 0 && start + count <= length);
    // With first at 48000, a read from 100 starts at sample 48100 of the song, which must outlive
    // this object.
    song.read (dest, first + start, count);
}

FileSource::FileSource (const juce::File& songFile, const juce::File& scratchFolder, const DecodedPiece& alsoDecoded)
    : file (songFile)
{
    reader = openAudioFileForDecoding (file);
    sampleRate = reader->sampleRate;
    numChannels = (int) reader->numChannels;
    length = (int) reader->lengthInSamples;

    const auto format = reader->getFormatName();
    // WAV and AIFF gain nothing from decoding, so they are read in place even when a folder is
    // given.
    if (scratchFolder != juce::File() && ! format.startsWith ("WAV") && ! format.startsWith ("AIFF"))
        decodeIntoScratch (scratchFolder, alsoDecoded);
    else
        refuseDamagedStream (file);
    cache.setSize (numChannels, cacheLength);
}

void FileSource::decodeIntoScratch (const juce::File& scratchFolder, const DecodedPiece& alsoDecoded)
{
    // Decoded once, in order: the only way a damaged stream shows itself before the master is
    // made, and the passes then read plain samples.
    decoded = std::make_unique<ScratchFile> (scratchFolder.getChildFile (file.getFileNameWithoutExtension() + ".wav"));
    AudioFileWriter writer (decoded->getFile(), sampleRate, numChannels, 32);

    // The codec's own check decodes the whole stream anyway; what it decodes is kept.
    const auto keep = [&writer, &alsoDecoded] (const juce::AudioBuffer<float>& piece, int count)
    {
        writer.write (piece, 0, count);
        if (alsoDecoded)
            alsoDecoded (piece, count);
    };
    const auto keepWhole = [&keep] (const juce::AudioBuffer<float>& piece)
    { keep (piece, piece.getNumSamples()); };
    // Only the presence of a count is tested, so a stream that opened but held no samples does not
    // fall through. The loop serves formats the check does not cover: 150000 samples go as 65536,
    // 65536 and 18928.
    if (! decodeCheckingStream (file, numChannels, length, keepWhole))
    {
        juce::AudioBuffer<float> piece (numChannels, cacheLength);
        for (int start = 0; start < length; start += cacheLength)
        {
            const auto n = std::min (cacheLength, length - start);
            if (! reader->read (&piece, 0, n, start, true, true))
                fail ("cannot read '" + file.getFullPathName() + "': the file is damaged");
            keep (piece, n);
        }
    }
    writer.commit();
    reader = openAudioFile (decoded->getFile());
    // Also catches a stream that handed over fewer samples than the original reader announced.
    if ((int) reader->lengthInSamples != length)
        fail ("cannot read '" + file.getFullPathName() + "': the decoded audio could not be kept");
}

FileSource::~FileSource()
{
    reader.reset(); // closes the decoded file before it is deleted
}

void FileSource::fill (int start)
{
    cacheStart = start;
    cacheFill = std::min (cacheLength, length - start);
    if (! reader->read (&cache, 0, cacheFill, start, true, true))
        fail ("cannot read '" + file.getFullPathName() + "': the file is damaged");
}

void FileSource::read (juce::AudioBuffer<float>& dest, int start, int count)
{
    jassert (start >= 0 && count >= 0 && start + count <= length);
    for (int done = 0; done < count;)
    {
        const auto at = start + done;
        // The cache starts with a fill of 0, so the first read always loads it. With samples 0 to
        // 65535 held, reading 1000 from 65000 copies 536, refills at 65536 and copies the other
        // 464.
        if (at < cacheStart || at >= cacheStart + cacheFill)
            fill (at);
        const auto n = std::min (count - done, cacheStart + cacheFill - at);
        for (int ch = 0; ch < numChannels; ++ch)
            dest.copyFrom (ch, done, cache, ch, at - cacheStart, n);
        done += n;
    }
}
} // namespace cadenzor
