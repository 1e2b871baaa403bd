#pragma once

#include <cmath>
#include <cstddef>
#include <functional>

namespace cadenzor
{

/** How a design turns sin (w0) into the bandwidth term alpha. */
enum class AlphaForm
{
    standard, // sin (w0) / 1.4142: low/high passes and shelves (except the tilt)
    presence, // sin (w0) / 1.6
    phone,    // sin (w0) * 0.5
    tilt      // sin (w0)
};

/** Second-order section, normalised so that a0 == 1. The default is a pass-through. */
struct BiquadCoefficients
{
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;

    static BiquadCoefficients lowPass (double f, double fs, AlphaForm form = AlphaForm::standard);
    static BiquadCoefficients highPass (double f, double fs, AlphaForm form = AlphaForm::standard);
    static BiquadCoefficients lowShelf (double f, double fs, double gainDb, AlphaForm form = AlphaForm::standard);
    static BiquadCoefficients highShelf (double f, double fs, double gainDb, AlphaForm form = AlphaForm::standard);
    static BiquadCoefficients peaking (double f, double fs, double gainDb, AlphaForm form);

    /** Gain of the section at frequency f, in dB. Not for the audio thread's inner loop. */
    double magnitudeDbAt (double f, double fs) const;

    /** True when the response is exactly 1: b0 is 1 and the zeros cancel the poles, as every
        shelf and peak designed at 0 dB comes out. */
    bool isPassThrough() const noexcept
    {
        const std::equal_to<> same;
        return same (b0, 1.0) && same (b1, a1) && same (b2, a2);
    }
};

/** Transposed direct form II biquad with independent state for a left and a right channel. */
class Biquad
{
public:
    static constexpr int numChannels = 2;

    /** Leaves the state alone so coefficient changes while playing do not click. */
    void setCoefficients (const BiquadCoefficients& newCoefficients) noexcept { coefficients = newCoefficients; }
    const BiquadCoefficients& getCoefficients() const noexcept { return coefficients; }

    /** Mono use: runs channel 0. */
    double process (double x) noexcept { return processChannel (0, x); }

    [[gnu::always_inline]] double processChannel (int channel, double x) noexcept
    {
        const auto ch = static_cast<std::size_t> (channel);
        const auto& c = coefficients;
        const double y = c.b0 * x + s1[ch];
        s1[ch] = c.b1 * x - c.a1 * y + s2[ch];
        s2[ch] = c.b2 * x - c.a2 * y;
        return y;
    }

    /** Both channels side by side in one vector register, each with the same arithmetic as
        processChannel. */
    [[gnu::always_inline]] void process (double& left, double& right) noexcept { processPair<false> (left, right); }

    /** The same section with the feedback added last: each sample then waits for two
        multiply-adds instead of three. That pays where a sample's sections run one after the
        other with little else to do, as in a meter's weighting; among the chain's many
        sections, where the processor is busy anyway, process() measured faster. It rounds
        differently in the last bit. */
    [[gnu::always_inline]] void processWithShortFeedback (double& left, double& right) noexcept { processPair<true> (left, right); }

    void reset() noexcept
    {
        s1 = Pair {};
        s2 = Pair {};
    }

    /** True when running the section would hand every sample back unchanged: a pass-through
        design with no tail left from an earlier one. A leftover below -240 dB is cleared so a
        section set back to 0 dB drops out once its tail has rung out. With a clear state the
        arithmetic of process() returns its input exactly and keeps the state at zero, so
        leaving the section out changes nothing. */
    bool passesThroughUnchanged() noexcept
    {
        if (! coefficients.isPassThrough())
            return false;

        constexpr double negligible = 1.0e-12;
        for (const auto& state : { s1, s2 })
            for (std::size_t ch = 0; ch < numChannels; ++ch)
                if (std::abs (state[ch]) >= negligible)
                    return false;

        reset();
        return true;
    }

private:
    // Both channels in one vector register, written out rather than left to the compiler, which
    // often runs the two channels one after the other in scalar code. Each lane does the same
    // arithmetic, in the same order, as processChannel.
    using Pair = double __attribute__ ((vector_size (2 * sizeof (double))));

    template <bool feedbackLast>
    [[gnu::always_inline]] void processPair (double& left, double& right) noexcept
    {
        const auto& c = coefficients;
        const Pair x { left, right };
        const Pair y = c.b0 * x + s1;
        if constexpr (feedbackLast)
            s1 = (c.b1 * x + s2) - c.a1 * y;
        else
            s1 = c.b1 * x - c.a1 * y + s2;
        s2 = c.b2 * x - c.a2 * y;
        left = y[0];
        right = y[1];
    }

    BiquadCoefficients coefficients;
    // One vector per state variable, the channels next to each other.
    Pair s1 {}, s2 {};
};
} // namespace cadenzor
