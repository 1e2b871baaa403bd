/*
 * Buffers stereo pairs of doubles in one chunk that recording and playback share, and moves that
 * chunk to or from the scratch file whenever it fills or runs empty. The calls go startRecording,
 * record, finishRecording, startPlaying, play, and then playedWhole. Disk errors do not interrupt
 * record or play: they set writeFailed or readFailed, and finishRecording and playedWhole report
 * them afterwards.
 */
#include "ToneTapeFile.h"

#include <algorithm>

namespace cadenzor
{
ToneTapeFile::ToneTapeFile (const juce::File& scratchFolder)
    : file (scratchFolder.getChildFile ("cadenzor-tone-tape"))
    , chunk (2 * chunkPairs)
{
}

bool ToneTapeFile::isWorthKeeping (const juce::File& scratchFolder, juce::int64 pairs)
{
    constexpr juce::int64 spareDiskBytes = 256 << 20;
    // Linux starts writing dirty file pages out at a tenth of the memory by default.
    constexpr juce::int64 memoryPerTapeByte = 25;
    const auto tapeBytes = pairs * (juce::int64) (2 * sizeof (double));
    const auto memoryBytes = (juce::int64) juce::SystemStats::getMemorySizeInMegabytes() << 20;
    // A pair takes 16 bytes, so 1,920,000 pairs make 30,720,000 bytes: the machine then needs at
    // least 768,000,000 bytes of memory and the volume about 361 million bytes free, three tapes
    // plus the spare.
    return tapeBytes * memoryPerTapeByte <= memoryBytes && scratchFolder.getBytesFreeOnVolume() >= 3 * tapeBytes + spareDiskBytes;
}

ToneTapeFile::~ToneTapeFile()
{
    // Closed before the scratch file deletes itself.
    output.reset();
    input.reset();
}

void ToneTapeFile::startRecording()
{
    input.reset();
    playing = false;
    recordedWhole = false;
    pairsRecorded = 0;
    chunkFill = 0;
    output = file.createOutputStream();
    writeFailed = output == nullptr;
}

void ToneTapeFile::writeChunk() noexcept
{
    if (! writeFailed && chunkFill > 0)
        writeFailed = ! output->write (chunk.data(), chunkFill * 2 * sizeof (double));
    // Emptied even when the write failed: record would otherwise find no room, copy zero pairs and
    // loop for ever.
    chunkFill = 0;
}

void ToneTapeFile::record (const double* left, const double* right, std::size_t count) noexcept
{
    if (output == nullptr)
        return;
    pairsRecorded += (juce::int64) count;
    while (count > 0)
    {
        // With 32,000 pairs buffered and 1,000 coming in, the first round takes 768 and writes the
        // chunk, the second buffers the other 232.
        const auto n = std::min (count, chunkPairs - chunkFill);
        auto* pairs = chunk.data() + 2 * chunkFill;
        for (std::size_t i = 0; i < n; ++i)
        {
            pairs[2 * i] = left[i];
            pairs[2 * i + 1] = right[i];
        }
        chunkFill += n;
        if (chunkFill == chunkPairs)
            writeChunk();
        left += n;
        right += n;
        count -= n;
    }
}

bool ToneTapeFile::finishRecording()
{
    if (output == nullptr)
        return false;
    writeChunk();
    output->flush();
    // pairsRecorded counts what was handed in, also after a failed write, so the file position
    // must match it: 1,000 pairs need 16,000 bytes.
    recordedWhole = ! writeFailed && output->getStatus().wasOk()
                    && output->getPosition() == pairsRecorded * (juce::int64) (2 * sizeof (double));
    output.reset();
    return recordedWhole;
}

void ToneTapeFile::startPlaying()
{
    jassert (recordedWhole);
    input = std::make_unique<juce::FileInputStream> (file.getFile());
    readFailed = ! input->openedOk();
    playing = true;
    pairsPlayed = 0;
    // Equal counters make the first play call fetch a chunk.
    chunkFill = chunkRead = 0;
}

void ToneTapeFile::readChunk() noexcept
{
    chunkRead = 0;
    chunkFill = 0;
    if (readFailed)
        return;
    const auto bytes = input->read (chunk.data(), (int) (chunk.size() * sizeof (double)));
    chunkFill = bytes > 0 ? (std::size_t) bytes / (2 * sizeof (double)) : 0;
    readFailed = chunkFill == 0;
}

void ToneTapeFile::play (double* left, double* right, std::size_t count) noexcept
{
    // Counts the pairs asked for, including those answered with silence, so a pass longer than the
    // recording fails playedWhole.
    pairsPlayed += (juce::int64) count;
    while (count > 0)
    {
        if (chunkRead == chunkFill)
            readChunk();
        if (chunkFill == 0)
        {
            // Past what can be read: silence, and the pass is not to be used.
            std::fill_n (left, count, 0.0);
            std::fill_n (right, count, 0.0);
            return;
        }
        const auto n = std::min (count, chunkFill - chunkRead);
        const auto* pairs = chunk.data() + 2 * chunkRead;
        for (std::size_t i = 0; i < n; ++i)
        {
            left[i] = pairs[2 * i];
            right[i] = pairs[2 * i + 1];
        }
        chunkRead += n;
        left += n;
        right += n;
        count -= n;
    }
}

bool ToneTapeFile::playedWhole() const noexcept
{
    return playing && ! readFailed && pairsPlayed == pairsRecorded;
}
} // namespace cadenzor
