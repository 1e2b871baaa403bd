#pragma once

#include "dsp/Biquad.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

namespace cadenzor
{

/** K-weighted loudness of a stereo pair in the manner of ITU-R BS.1770 / EBU R 128.

    The signal is cut into 100 ms sub-blocks whose mean powers go into a ring of the last 3 s.
    Momentary (400 ms) and short-term (3 s) loudness are averaged from that ring when read, so
    push() stays at two stereo biquads per sample. While recording, every completed sub-block
    also appends a 400 ms gating block (75 % overlap) and a short-term value to histories that
    are reserved in prepare() and never grow beyond that, so nothing allocates on the audio
    thread. */
class LoudnessMeter
{
public:
    static constexpr int ringSize = 30;                  // 3 s of 100 ms sub-blocks
    static constexpr int momentarySubBlocks = 4;         // 400 ms
    static constexpr std::size_t historyCapacity = 8192; // 819.2 s at 10 values per second
    static constexpr double integratedFloorLufs = -70.0; // also the absolute gate

    LoudnessMeter();

    /** Not real-time safe the first time: reserves the histories. Empties the ring and the
        histories but leaves the recording flag alone. */
    void prepare (double newSampleRate);

    /** Forgets everything measured (filters, ring, histories) but keeps the rate, the reserved
        capacity and the recording flag. Real-time safe. */
    void restart() noexcept;

    /** One stereo sample. Real-time safe. */
    void push (double left, double right) noexcept
    {
        stage1.processWithShortFeedback (left, right);
        stage2.processWithShortFeedback (left, right);

        blockSum += left * left + right * right;

        if (++blockCount == blockLength)
            completeSubBlock();
    }

    /** A run of stereo samples, exactly as if pushed one at a time; the filters' state stays in
        registers over the run instead of going back to memory after every sample. */
    [[gnu::always_inline]] void push (const double* left, const double* right, std::size_t count) noexcept
    {
        while (count > 0)
        {
            const auto untilSubBlock = blockLength > 0 ? (std::size_t) (blockLength - blockCount) : count;
            const auto n = std::min (count, untilSubBlock);
            auto shelf = stage1, highPass = stage2;
            auto sum = blockSum;
            for (std::size_t i = 0; i < n; ++i)
            {
                auto l = left[i], r = right[i];
                shelf.processWithShortFeedback (l, r);
                highPass.processWithShortFeedback (l, r);
                sum += l * l + r * r;
            }
            stage1 = shelf;
            stage2 = highPass;
            blockSum = sum;
            blockCount += (int) n;
            if (blockCount == blockLength)
                completeSubBlock();
            left += n;
            right += n;
            count -= n;
        }
    }

    /** Mean of the last 4 sub-blocks (fewer while fewer exist); -120.691 before the first. */
    double momentaryLufs() const noexcept { return momentary; }

    /** Mean of the last 30 sub-blocks (fewer while fewer exist); -120.691 before the first. */
    double shortTermLufs() const noexcept { return shortTerm; }

    /** Two-pass gated loudness over the recorded gating blocks; -70 when nothing passes. */
    double integratedLufs() const noexcept { return gatedLoudness (gatingBlockHistory); }

    void setRecording (bool shouldRecord) noexcept { recording = shouldRecord; }
    bool isRecording() const noexcept { return recording; }

    /** For measuring whole files away from the audio thread: the histories grow past their
        reserved 819.2 s, so a long file's integrated loudness counts all of it. */
    void letHistoriesGrow() noexcept { historiesGrow = true; }

    /** Short-term loudness in LUFS, one value per 100 ms once 3 s were available. */
    const std::vector<double>& getShortTermHistory() const noexcept { return shortTermHistory; }

    /** Mean powers of the recorded 400 ms gating blocks. */
    const std::vector<double>& getGatingBlockHistory() const noexcept { return gatingBlockHistory; }

    /** Reserved like the histories, so a caller can sort a copy of the short-term history
        without allocating. */
    std::vector<double>& getSortScratch() noexcept { return sortScratch; }

    double getSampleRate() const noexcept { return sampleRate; }
    int getBlockLength() const noexcept { return blockLength; }
    int getRingFill() const noexcept { return ringFill; }

    /** 10 log10 (power) - 0.691, with the power floored at 1e-12 so the result stays finite. */
    static double powerToLufs (double meanPower) noexcept;

    /** BS.1770 gating of a list of block mean powers: absolute gate at -70 LUFS, then a
        relative gate 10 LU below the loudness of the blocks that passed it. Both comparisons
        are strict. */
    static double gatedLoudness (const std::vector<double>& blockPowers) noexcept;

private:
    void completeSubBlock() noexcept;
    double meanOfLastSubBlocks (int count) const noexcept;

    bool recording = false;
    bool historiesGrow = false;
    std::vector<double> shortTermHistory;
    std::vector<double> sortScratch;
    double sampleRate = 48000.0;
    double blockSum = 0.0;
    int blockLength = 4800;
    int blockCount = 0;
    int ringIndex = 0;
    int ringFill = 0;
    std::array<double, ringSize> blockRing {};
    // The readings only change when a sub-block completes, while the chain reads them every
    // sample: they are worked out once per sub-block.
    double momentary = -120.691, shortTerm = -120.691;
    void updateReadings() noexcept;
    std::vector<double> gatingBlockHistory;
    Biquad stage1; // K-weighting high shelf
    Biquad stage2; // K-weighting high-pass
};

} // namespace cadenzor
