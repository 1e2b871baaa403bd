#include "RealPowerSpectrum.h"

#include "CpuClones.h"

#include <cassert>
#include <cmath>

namespace cadenzor
{
void RealPowerSpectrum::prepare (int order)
{
    assert (order >= 2);
    size = std::size_t (1) << order;
    const auto half = size / 2;
    halfSize.prepare (order - 1);
    re.assign (half, 0.0);
    im.assign (half, 0.0);
    power.assign (half + 1, 0.0);

    bitReversed.resize (half);
    for (std::size_t k = 0; k < half; ++k)
        bitReversed[k] = Fft::reverseBits (k, order - 1);

    // exp (-2 pi i k / N), which turns the odd values' spectrum into place.
    constexpr double twoPi = 6.283185307179586;
    rotationRe.resize (half + 1);
    rotationIm.resize (half + 1);
    for (std::size_t k = 0; k <= half; ++k)
    {
        const auto angle = -twoPi * (double) k / (double) size;
        rotationRe[k] = std::cos (angle);
        rotationIm[k] = std::sin (angle);
    }
}

CADENZOR_CLONE_FOR_AVX2_FMA const std::vector<double>& RealPowerSpectrum::compute (const double* values) noexcept
{
    const auto half = size / 2;
    for (std::size_t n = 0; n < half; ++n)
    {
        re[n] = values[2 * n];
        im[n] = values[2 * n + 1];
    }
    halfSize.forwardToBitReversed (re.data(), im.data());

    for (std::size_t k = 0; k <= half; ++k)
    {
        // Z[k] and the conjugate of Z[-k]: their half sum is the even values' spectrum, their
        // half difference over i the odd values'.
        const auto a = bitReversed[k % half], b = bitReversed[(half - k) % half];
        const double sumRe = re[a] + re[b], sumIm = im[a] - im[b];
        const double diffRe = re[a] - re[b], diffIm = im[a] + im[b];
        const double evenRe = 0.5 * sumRe, evenIm = 0.5 * sumIm;
        const double oddRe = 0.5 * diffIm, oddIm = -0.5 * diffRe;

        const double xRe = evenRe + rotationRe[k] * oddRe - rotationIm[k] * oddIm;
        const double xIm = evenIm + rotationRe[k] * oddIm + rotationIm[k] * oddRe;
        power[k] = xRe * xRe + xIm * xIm;
    }
    return power;
}
} // namespace cadenzor
