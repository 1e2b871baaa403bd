#include "Biquad.h"

#include <cmath>
#include <complex>

namespace cadenzor
{

namespace
{
    constexpr double pi = 3.14159265358979323846;

    // The tone curves were voiced with the truncated 1.4142, not sqrt (2); keeping it
    // keeps every band where the ears put it.
    constexpr double standardDivisor = 1.4142;
    constexpr double presenceDivisor = 1.6;
    constexpr double phoneFactor = 0.5;

    struct Angle
    {
        double sn, cs;
    };

    Angle angleFor (double f, double fs)
    {
        const double w0 = 2.0 * pi * f / fs;
        return { std::sin (w0), std::cos (w0) };
    }

    double alphaFor (AlphaForm form, double sn)
    {
        switch (form)
        {
            case AlphaForm::presence:
                return sn / presenceDivisor;
            case AlphaForm::phone:
                return sn * phoneFactor;
            case AlphaForm::tilt:
                return sn;
            case AlphaForm::standard:
                break;
        }

        return sn / standardDivisor;
    }

    double shelfAmplitude (double gainDb)
    {
        return std::pow (10.0, gainDb / 40.0);
    }

    BiquadCoefficients normalise (double b0, double b1, double b2, double a0, double a1, double a2)
    {
        BiquadCoefficients c;
        c.b0 = b0 / a0;
        c.b1 = b1 / a0;
        c.b2 = b2 / a0;
        c.a1 = a1 / a0;
        c.a2 = a2 / a0;
        return c;
    }
} // namespace

BiquadCoefficients BiquadCoefficients::lowPass (double f, double fs, AlphaForm form)
{
    const auto [sn, cs] = angleFor (f, fs);
    const double alpha = alphaFor (form, sn);

    return normalise ((1.0 - cs) / 2.0, 1.0 - cs, (1.0 - cs) / 2.0,
                      1.0 + alpha, -2.0 * cs, 1.0 - alpha);
}

BiquadCoefficients BiquadCoefficients::highPass (double f, double fs, AlphaForm form)
{
    const auto [sn, cs] = angleFor (f, fs);
    const double alpha = alphaFor (form, sn);

    return normalise ((1.0 + cs) / 2.0, -(1.0 + cs), (1.0 + cs) / 2.0,
                      1.0 + alpha, -2.0 * cs, 1.0 - alpha);
}

BiquadCoefficients BiquadCoefficients::lowShelf (double f, double fs, double gainDb, AlphaForm form)
{
    const auto [sn, cs] = angleFor (f, fs);
    const double alpha = alphaFor (form, sn);
    const double a = shelfAmplitude (gainDb);
    const double b = 2.0 * std::sqrt (a) * alpha;

    return normalise (a * ((a + 1.0) - (a - 1.0) * cs + b),
                      2.0 * a * ((a - 1.0) - (a + 1.0) * cs),
                      a * ((a + 1.0) - (a - 1.0) * cs - b),
                      (a + 1.0) + (a - 1.0) * cs + b,
                      -2.0 * ((a - 1.0) + (a + 1.0) * cs),
                      (a + 1.0) + (a - 1.0) * cs - b);
}

BiquadCoefficients BiquadCoefficients::highShelf (double f, double fs, double gainDb, AlphaForm form)
{
    const auto [sn, cs] = angleFor (f, fs);
    const double alpha = alphaFor (form, sn);
    const double a = shelfAmplitude (gainDb);
    const double b = 2.0 * std::sqrt (a) * alpha;

    return normalise (a * ((a + 1.0) + (a - 1.0) * cs + b),
                      -2.0 * a * ((a - 1.0) + (a + 1.0) * cs),
                      a * ((a + 1.0) + (a - 1.0) * cs - b),
                      (a + 1.0) - (a - 1.0) * cs + b,
                      2.0 * ((a - 1.0) - (a + 1.0) * cs),
                      (a + 1.0) - (a - 1.0) * cs - b);
}

BiquadCoefficients BiquadCoefficients::peaking (double f, double fs, double gainDb, AlphaForm form)
{
    const auto [sn, cs] = angleFor (f, fs);
    const double alpha = alphaFor (form, sn);
    const double a = shelfAmplitude (gainDb);

    return normalise (1.0 + alpha * a, -2.0 * cs, 1.0 - alpha * a,
                      1.0 + alpha / a, -2.0 * cs, 1.0 - alpha / a);
}

double BiquadCoefficients::magnitudeDbAt (double f, double fs) const
{
    const double w = 2.0 * pi * f / fs;
    const std::complex<double> z1 = std::polar (1.0, -w);
    const std::complex<double> z2 = z1 * z1;

    const auto numerator = b0 + b1 * z1 + b2 * z2;
    const auto denominator = 1.0 + a1 * z1 + a2 * z2;
    return 20.0 * std::log10 (std::abs (numerator) / std::abs (denominator));
}

} // namespace cadenzor
