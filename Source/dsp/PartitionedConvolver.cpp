#include "PartitionedConvolver.h"

#include <algorithm>

namespace cadenzor
{

void PartitionedConvolver::prepare (const std::vector<double>& taps)
{
    fft.prepare (fftOrder);

    numPartitions = std::max<std::size_t> (1, (taps.size() + block - 1) / block);
    partitionSpectra.assign (numPartitions * points, {});

    for (std::size_t p = 0; p < numPartitions; ++p)
    {
        auto* spectrum = partitionSpectra.data() + p * points;
        const auto first = p * block;
        const auto count = std::min (block, taps.size() - std::min (first, taps.size()));

        // The upper half stays zero so the circular wrap only spoils samples we discard.
        for (std::size_t i = 0; i < count; ++i)
            spectrum[i] = { taps[first + i], 0.0 };

        fft.perform (spectrum, false);
    }

    scratch.assign (points, {});
    accumulator.assign (points, {});

    for (auto& channel : channels)
    {
        channel.spectrumHistory.assign (numPartitions * points, {});
        channel.input.assign (points, 0.0);
        channel.output.assign (block, 0.0);
        channel.historyIndex = 0;
        channel.position = 0;
    }

    prepared = true;
}

void PartitionedConvolver::processBlock (Channel& channel) noexcept
{
    transformInput (channel);
    pushSpectrum (channel);
    convolveHistory (channel);

    std::copy (channel.input.begin() + static_cast<std::ptrdiff_t> (block), channel.input.end(),
               channel.input.begin());
}

void PartitionedConvolver::transformInput (const Channel& channel) noexcept
{
    for (std::size_t i = 0; i < points; ++i)
        scratch[i] = { channel.input[i], 0.0 };

    fft.perform (scratch.data(), false);
}

void PartitionedConvolver::pushSpectrum (Channel& channel) noexcept
{
    channel.historyIndex = (channel.historyIndex + numPartitions - 1) % numPartitions;
    std::copy (scratch.begin(), scratch.end(),
               channel.spectrumHistory.begin() + static_cast<std::ptrdiff_t> (channel.historyIndex * points));
}

void PartitionedConvolver::convolveHistory (Channel& channel) noexcept
{
    std::fill (accumulator.begin(), accumulator.end(), std::complex<double> {});

    // Partition i meets the input spectrum from i blocks ago. Products are written out to
    // stay off std::complex's slow NaN-recovery path.
    for (std::size_t i = 0; i < numPartitions; ++i)
    {
        const auto slot = (channel.historyIndex + i) % numPartitions;
        const auto* h = partitionSpectra.data() + i * points;
        const auto* x = channel.spectrumHistory.data() + slot * points;

        for (std::size_t k = 0; k < points; ++k)
        {
            const double hr = h[k].real(), hi = h[k].imag();
            const double xr = x[k].real(), xi = x[k].imag();
            accumulator[k] = { accumulator[k].real() + hr * xr - hi * xi,
                               accumulator[k].imag() + hr * xi + hi * xr };
        }
    }

    fft.perform (accumulator.data(), true);

    // Overlap-save: only the second half is free of circular wrap-around.
    for (std::size_t i = 0; i < block; ++i)
        channel.output[i] = accumulator[block + i].real();
}

} // namespace cadenzor
