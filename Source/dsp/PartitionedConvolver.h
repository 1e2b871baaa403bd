#pragma once

#include "Fft.h"

#include <array>
#include <complex>
#include <cstddef>
#include <vector>

namespace cadenzor
{

/** Uniformly partitioned overlap-save convolution for long FIRs, two channels sharing one
    set of taps. Output lags the direct convolution by one block:
    y[t] = sum_m taps[m] * x[t - blockSize - m].
*/
class PartitionedConvolver
{
public:
    static constexpr int blockSize = 512;
    static constexpr int fftOrder = 10;
    static constexpr int fftSize = 1 << fftOrder;
    static constexpr int numChannels = 2;

    /** Allocates and transforms the partitions, and clears every channel. An empty tap list
        behaves as a single silent partition. */
    void prepare (const std::vector<double>& taps);

    /** Never allocates. Returns 0 until prepare() has been called. */
    double processSample (int channel, double x) noexcept
    {
        if (! prepared)
            return 0.0;

        auto& c = channels[static_cast<std::size_t> (channel)];
        const double y = c.output[c.position];
        c.input[block + c.position] = x;

        if (++c.position == block)
        {
            processBlock (c);
            c.position = 0;
        }

        return y;
    }

    int getPartitionCount() const noexcept { return static_cast<int> (numPartitions); }
    bool isPrepared() const noexcept { return prepared; }

private:
    static constexpr auto block = static_cast<std::size_t> (blockSize);
    static constexpr auto points = static_cast<std::size_t> (fftSize);

    struct Channel
    {
        std::vector<std::complex<double>> spectrumHistory; // numPartitions spectra, newest at historyIndex
        std::vector<double> input;                         // previous block, then current block
        std::vector<double> output;                        // one block, played out while the next fills
        std::size_t historyIndex = 0;
        std::size_t position = 0;
    };

    void processBlock (Channel& channel) noexcept;
    void transformInput (const Channel& channel) noexcept;
    void pushSpectrum (Channel& channel) noexcept;
    void convolveHistory (Channel& channel) noexcept;

    Fft fft;
    std::vector<std::complex<double>> partitionSpectra; // numPartitions spectra, contiguous
    std::vector<std::complex<double>> scratch;
    std::vector<std::complex<double>> accumulator;
    std::array<Channel, numChannels> channels;
    std::size_t numPartitions = 0;
    bool prepared = false;
};

} // namespace cadenzor
