#include "LinearPhaseFir.h"

#include "Fft.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>

namespace cadenzor
{

namespace
{
    constexpr double pi = 3.14159265358979323846;
    constexpr std::size_t numBands = static_cast<std::size_t> (linearPhaseFirNumBands);
    constexpr std::size_t lastBand = numBands - 1;

    // Bands above this are where added boost starts to sound harsh.
    constexpr double highBoostLimitHz = 1800.0;

    // Below this the log axis would run away towards DC; the lowest band's gain holds there.
    constexpr double lowestInterpolatedHz = 15.0;

    using Curve = std::array<double, numBands>;

    Curve smoothCurve (const Curve& curveDb, const Curve& bandCentreHz, bool keepHighBoosts)
    {
        Curve s {};

        for (std::size_t i = 1; i < numBands; ++i)
            s[i] = 0.25 * curveDb[i - 1] + 0.5 * curveDb[i] + 0.25 * curveDb[std::min (i + 1, lastBand)];

        s[0] = s[1];

        if (! keepHighBoosts)
            for (std::size_t i = 0; i < numBands; ++i)
                if (bandCentreHz[i] > highBoostLimitHz)
                    s[i] = std::min (s[i], 0.0);

        return s;
    }

    double gainAt (double logFrequency, const Curve& logCentres, const Curve& gainDb)
    {
        if (logFrequency <= logCentres[0])
            return gainDb[0];

        if (logFrequency >= logCentres[lastBand])
            return gainDb[lastBand];

        std::size_t j = 1;

        while (logCentres[j] < logFrequency)
            ++j;

        const double fraction = (logFrequency - logCentres[j - 1]) / (logCentres[j] - logCentres[j - 1]);
        return gainDb[j - 1] + (gainDb[j] - gainDb[j - 1]) * fraction;
    }

    int transformOrderFor (int numTaps)
    {
        int order = 1;

        while ((1 << order) < 2 * numTaps - 2)
            ++order;

        return order;
    }
} // namespace

int linearPhaseFirTapCount (double fs)
{
    if (fs > 100000.0)
        return 32769;

    if (fs > 50000.0)
        return 16385;

    return 8193;
}

std::vector<double> designLinearPhaseFir (const std::array<double, linearPhaseFirNumBands>& bandCentreHz,
                                          const std::array<double, linearPhaseFirNumBands>& curveDb,
                                          bool keepHighBoosts,
                                          double fs)
{
    const int numTaps = linearPhaseFirTapCount (fs);
    const int order = transformOrderFor (numTaps);
    const auto m = std::size_t (1) << order;
    const auto halfM = m / 2;

    const auto smoothed = smoothCurve (curveDb, bandCentreHz, keepHighBoosts);

    Curve logCentres {};
    std::transform (bandCentreHz.begin(), bandCentreHz.end(), logCentres.begin(),
                    [] (double f)
                    { return std::log10 (f); });

    std::vector<std::complex<double>> spectrum (m);
    const double binWidthHz = (fs / 2.0) / static_cast<double> (halfM);
    const auto delayTimesTwo = static_cast<std::uint64_t> (numTaps - 1);
    const auto fullTurn = 2 * static_cast<std::uint64_t> (m);

    for (std::size_t k = 0; k <= halfM; ++k)
    {
        const double f = static_cast<double> (k) * binWidthHz;
        const double gainDb = gainAt (std::log10 (std::max (f, lowestInterpolatedHz)), logCentres, smoothed);
        const double magnitude = std::pow (10.0, gainDb / 20.0);

        // Phase -pi k (N - 1) / M for a delay of (N - 1) / 2, wrapped exactly in integers
        // first so large k do not cost trig accuracy.
        const auto wrapped = (static_cast<std::uint64_t> (k) * delayTimesTwo) % fullTurn;
        const double phase = -pi * static_cast<double> (wrapped) / static_cast<double> (m);
        spectrum[k] = { magnitude * std::cos (phase), magnitude * std::sin (phase) };
    }

    for (std::size_t k = 1; k < halfM; ++k)
        spectrum[m - k] = std::conj (spectrum[k]);

    Fft fft;
    fft.prepare (order);
    fft.perform (spectrum.data(), true);

    std::vector<double> taps (static_cast<std::size_t> (numTaps));
    const double windowSpan = static_cast<double> (numTaps - 1);

    for (std::size_t n = 0; n < taps.size(); ++n)
    {
        const double window = 0.54 - 0.46 * std::cos (2.0 * pi * static_cast<double> (n) / windowSpan);
        taps[n] = spectrum[n].real() * window;
    }

    return taps;
}

} // namespace cadenzor
