#pragma once

#include "ScratchFile.h"
#include "chain/ToneTape.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

namespace cadenzor
{
/** A tone tape in a scratch file: the first pass of a master records it, every later pass plays
    it back, so a second pass after a gain correction skips the tone curve, the heaviest stage.
    The pairs are kept as the doubles the chain made, so a pass played from the tape is the same
    master as one that ran the stages.

    A tape the disk did not take whole is never played; one that cannot be read back says so
    after the pass, and that pass is to be rendered again without it. */
class ToneTapeFile final : public ToneTape
{
public:
    explicit ToneTapeFile (const juce::File& scratchFolder);
    ~ToneTapeFile() override;

    /** Whether a tape of this many pairs pays for itself. It takes at least twice the room of a
        pass's output and must never be what fills the disk under a master; and it must stay
        small beside the memory, so the system keeps it in its file cache: a tape it writes out
        to the disk costs more than the tone stages it saves. */
    static bool isWorthKeeping (const juce::File& scratchFolder, juce::int64 pairs);

    /** Records from the start, over anything recorded before. */
    void startRecording();
    /** Ends the recording; whether every pair reached the disk, and so whether it can play. */
    bool finishRecording();
    bool canPlay() const noexcept { return recordedWhole; }

    /** Plays from the start. Only once the recording finished whole. */
    void startPlaying();
    /** After a pass that played the tape: whether it got every pair as it was recorded, and no
        more than were recorded. */
    bool playedWhole() const noexcept;

    bool isPlaying() const noexcept override { return playing; }
    void record (const double* left, const double* right, std::size_t count) noexcept override;
    void play (double* left, double* right, std::size_t count) noexcept override;

private:
    void writeChunk() noexcept;
    void readChunk() noexcept;

    // Pairs go to and from the disk in chunks this long, interleaved.
    static constexpr std::size_t chunkPairs = 1 << 15;

    ScratchFile file;
    std::unique_ptr<juce::FileOutputStream> output;
    std::unique_ptr<juce::FileInputStream> input;
    std::vector<double> chunk;
    std::size_t chunkFill = 0, chunkRead = 0;
    juce::int64 pairsRecorded = 0, pairsPlayed = 0;
    bool playing = false, writeFailed = false, readFailed = false, recordedWhole = false;
};
} // namespace cadenzor
