#include "dsp/Fft.h"
#include "dsp/RealPowerSpectrum.h"

#include <gtest/gtest.h>

#include <complex>
#include <random>
#include <vector>

namespace cadenzor
{
namespace
{
    // The half-size transform, untangled, must give every bin's power as the full complex
    // transform of the real values does: at every size, for noise, a lone bin's tone, an impulse
    // and the bins at 0 and N/2, which the untangling treats apart.
    TEST (RealPowerSpectrum, EveryBinAsTheFullTransformGivesIt)
    {
        for (int order = 2; order <= 13; ++order)
        {
            const auto n = std::size_t (1) << order;
            std::mt19937 rng (400u + (unsigned) order);
            std::uniform_real_distribution<double> dist (-1.0, 1.0);

            std::vector<std::vector<double>> signals (4, std::vector<double> (n, 0.0));
            for (auto& v : signals[0])
                v = dist (rng);
            for (std::size_t i = 0; i < n; ++i)
                signals[1][i] = std::cos (6.283185307179586 * (double) ((3 * i) % n) / (double) n);
            signals[2][1] = 1.0;
            for (std::size_t i = 0; i < n; ++i)
                signals[3][i] = (i % 2 == 0 ? 1.0 : -1.0) + 0.25;

            RealPowerSpectrum spectrum;
            spectrum.prepare (order);
            Fft full;
            full.prepare (order);
            for (std::size_t s = 0; s < signals.size(); ++s)
            {
                std::vector<std::complex<double>> expected (n);
                for (std::size_t i = 0; i < n; ++i)
                    expected[i] = signals[s][i];
                full.perform (expected.data(), false);

                const auto& power = spectrum.compute (signals[s].data());
                ASSERT_EQ (power.size(), n / 2 + 1);
                for (std::size_t k = 0; k <= n / 2; ++k)
                    EXPECT_NEAR (power[k], std::norm (expected[k]), 1e-9 * (1.0 + std::norm (expected[k])))
                        << "order " << order << ", signal " << s << ", bin " << k;
            }
        }
    }
} // namespace
} // namespace cadenzor
