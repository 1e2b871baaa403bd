#include "DemoClip.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace cadenzor
{
namespace
{
    static constexpr double pi = 3.14159265358979323846;
    static constexpr double twoPi = 2.0 * pi;

    static constexpr double tempoBpm = 124.0;
    static constexpr int stepsPerBeat = 4; // sixteenths
    static constexpr int stepsPerBar = 4 * stepsPerBeat;
    static constexpr double stepSeconds = 60.0 / tempoBpm / stepsPerBeat;

    static constexpr double targetPeakDb = -6.0;
    static constexpr double fadeSeconds = 0.02;

    // One chord per bar: Am - F - C - G, the pads voiced close (C in second
    // inversion) so they move smoothly, the bass on the roots. MIDI note numbers.
    static constexpr int chordsInLoop = 4;
    static constexpr std::array<std::array<int, 3>, chordsInLoop> padChords { { { 57, 60, 64 },
                                                                                { 53, 57, 60 },
                                                                                { 55, 60, 64 },
                                                                                { 55, 59, 62 } } };
    static constexpr std::array<int, chordsInLoop> bassRoots { 33, 29, 36, 31 };

    // Per sixteenth: semitones above the bass root, or -1 for a rest.
    static constexpr std::array<int, stepsPerBar> bassPattern { 0, -1, 0, -1, 12, -1, 0, -1,
                                                                0, -1, 12, -1, 7, -1, 12, -1 };
    static constexpr double bassGateSteps = 1.5;

    // Closed hats on every sixteenth, accented on the off-beat eighths.
    static constexpr std::array<double, stepsPerBeat> hatVelocities { 0.35, 0.2, 0.9, 0.25 };
    static constexpr double hatPan = 0.3; // -1 left .. +1 right

    static constexpr double kickGain = 0.6;
    static constexpr double clapGain = 0.5;
    static constexpr double hatGain = 0.7;
    static constexpr double bassGain = 0.8;
    static constexpr double padGain = 0.08;
    static constexpr double busDrive = 1.6;

    double midiToHz (int note) noexcept
    {
        return 440.0 * std::pow (2.0, (note - 69) / 12.0);
    }

    /** xorshift32: tiny, portable and identical on every platform, unlike std::rand
        or the standard distributions. */
    class Noise
    {
    public:
        explicit Noise (std::uint32_t seed) noexcept
            : state (seed != 0 ? seed : 1u)
        {
        }

        /** Uniform in [-1, 1). */
        double next() noexcept
        {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            return static_cast<double> (state) / 2147483648.0 - 1.0;
        }

    private:
        std::uint32_t state;
    };

    class OnePole
    {
    public:
        OnePole (double cutoffHz, double sampleRate) noexcept
            : coefficient (1.0 - std::exp (-twoPi * cutoffHz / sampleRate))
        {
        }

        double lowPass (double x) noexcept
        {
            state += coefficient * (x - state);
            return state;
        }

        double highPass (double x) noexcept { return x - lowPass (x); }

    private:
        double coefficient;
        double state = 0.0;
    };

    /** Resonant two-pole low-pass (RBJ cookbook), transposed direct form II. */
    class LowPassBiquad
    {
    public:
        LowPassBiquad (double cutoffHz, double q, double sampleRate) noexcept
        {
            const auto w = twoPi * std::min (cutoffHz, 0.45 * sampleRate) / sampleRate;
            const auto alpha = std::sin (w) / (2.0 * q);
            const auto cosW = std::cos (w);
            const auto a0 = 1.0 + alpha;
            b0 = 0.5 * (1.0 - cosW) / a0;
            b1 = (1.0 - cosW) / a0;
            b2 = b0;
            a1 = -2.0 * cosW / a0;
            a2 = (1.0 - alpha) / a0;
        }

        double process (double x) noexcept
        {
            const auto y = b0 * x + z1;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            return y;
        }

    private:
        double b0 = 0.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
        double z1 = 0.0, z2 = 0.0;
    };

    /** Saw/square oscillator with polyBLEP-smoothed edges: a naive saw would fold
        audible aliases back down at 44.1 kHz. */
    class Oscillator
    {
    public:
        void setFrequency (double hz, double sampleRate) noexcept { increment = hz / sampleRate; }
        void setPhase (double newPhase) noexcept { phase = newPhase - std::floor (newPhase); }

        /** squareMix 0 gives a pure saw, 1 a pure square. */
        double next (double squareMix) noexcept
        {
            const auto saw = 2.0 * phase - 1.0 - polyBlep (phase);
            auto square = 0.0;

            if (squareMix > 0.0)
            {
                const auto shifted = phase + 0.5 - std::floor (phase + 0.5);
                square = (phase < 0.5 ? 1.0 : -1.0) + polyBlep (phase) - polyBlep (shifted);
            }

            phase += increment;
            phase -= std::floor (phase);
            return saw + squareMix * (square - saw);
        }

    private:
        double polyBlep (double t) const noexcept
        {
            if (t < increment)
            {
                t /= increment;
                return t + t - t * t - 1.0;
            }

            if (t > 1.0 - increment)
            {
                t = (t - 1.0) / increment;
                return t * t + t + t + 1.0;
            }

            return 0.0;
        }

        double phase = 0.0;
        double increment = 0.0;
    };

    /** Sine swept down from ~170 Hz to 48 Hz, with a short, dull noise click on
        top for the beater. */
    class Kick
    {
    public:
        explicit Kick (double rate) noexcept
            : sampleRate (rate)
            , clickTone (3000.0, rate)
        {
        }

        void trigger() noexcept
        {
            age = 0.0;
            phase = 0.0;
            active = true;
        }

        double next (Noise& noise) noexcept
        {
            if (! active)
                return 0.0;

            const auto t = age / sampleRate;
            const auto frequency = 48.0 + 120.0 * std::exp (-t / 0.04);
            const auto body = std::sin (phase) * std::exp (-t / 0.15);
            const auto click = 0.6 * clickTone.lowPass (noise.next()) * std::exp (-t / 0.0015);

            phase += twoPi * frequency / sampleRate;
            age += 1.0;
            active = t < 1.5;
            return body + click;
        }

    private:
        double sampleRate;
        OnePole clickTone;
        double age = 0.0, phase = 0.0;
        bool active = false;
    };

    /** Clap over a snare: three fast noise bursts and a tail, band-passed to
        roughly 1-5 kHz so the top octave is left to the hats, plus a short 190 Hz
        body. The noise is partly independent per channel, so it sits in the middle
        but not as a point source. */
    class Clap
    {
    public:
        explicit Clap (double rate) noexcept
            : sampleRate (rate)
            , highPassLeft (900.0, rate)
            , highPassRight (900.0, rate)
            , lowPassLeft (4500.0, 0.7, rate)
            , lowPassRight (4500.0, 0.7, rate)
        {
        }

        void trigger() noexcept
        {
            age = 0.0;
            active = true;
        }

        void next (Noise& shared, Noise& leftOnly, Noise& rightOnly, double& left, double& right) noexcept
        {
            const auto common = shared.next();
            const auto noiseLeft = highPassLeft.highPass (lowPassLeft.process (0.75 * common + 0.25 * leftOnly.next()));
            const auto noiseRight = highPassRight.highPass (lowPassRight.process (0.75 * common + 0.25 * rightOnly.next()));

            if (! active)
            {
                left = right = 0.0;
                return;
            }

            const auto t = age / sampleRate;
            auto envelope = 0.0;

            for (const auto burstStart : { 0.0, 0.011, 0.022 })
                if (t >= burstStart)
                    envelope += 0.7 * std::exp (-(t - burstStart) / 0.006);

            if (t >= 0.03)
                envelope += std::exp (-(t - 0.03) / 0.12);

            const auto body = 0.6 * std::sin (twoPi * 190.0 * t) * std::exp (-t / 0.05);

            left = envelope * noiseLeft + body;
            right = envelope * noiseRight + body;
            age += 1.0;
            active = t < 1.0;
        }

    private:
        double sampleRate;
        double age = 0.0;
        bool active = false;
        OnePole highPassLeft, highPassRight;
        LowPassBiquad lowPassLeft, lowPassRight;
    };

    /** Closed hat: noise through two high-pass poles at 7 kHz, ~30 ms decay. */
    class HiHat
    {
    public:
        explicit HiHat (double rate) noexcept
            : sampleRate (rate)
            , firstPole (7000.0, rate)
            , secondPole (7000.0, rate)
        {
        }

        void trigger (double newVelocity) noexcept
        {
            velocity = newVelocity;
            age = 0.0;
        }

        double next (Noise& noise) noexcept
        {
            const auto filtered = secondPole.highPass (firstPole.highPass (noise.next()));
            const auto t = age / sampleRate;
            age += 1.0;
            return velocity * filtered * std::exp (-t / 0.03);
        }

    private:
        double sampleRate;
        double velocity = 0.0, age = 1.0e9;
        OnePole firstPole, secondPole;
    };

    /** Saw/square blend through a resonant low-pass, with a little pluck. */
    class Bass
    {
    public:
        explicit Bass (double rate) noexcept
            : sampleRate (rate)
            , filter (480.0, 1.2, rate)
            , attack (1.0 - std::exp (-1.0 / (0.002 * rate)))
            , release (1.0 - std::exp (-1.0 / (0.015 * rate)))
        {
        }

        void noteOn (int midiNote) noexcept
        {
            oscillator.setFrequency (midiToHz (midiNote), sampleRate);
            gate = true;
            noteAge = 0.0;
        }

        void noteOff() noexcept { gate = false; }

        double next() noexcept
        {
            level += (gate ? attack : release) * ((gate ? 1.0 : 0.0) - level);
            const auto pluck = 0.7 + 0.3 * std::exp (-noteAge / (0.08 * sampleRate));
            noteAge += 1.0;
            return filter.process (oscillator.next (0.35)) * level * pluck;
        }

    private:
        double sampleRate;
        Oscillator oscillator;
        LowPassBiquad filter;
        double attack, release;
        double level = 0.0, noteAge = 0.0;
        bool gate = false;
    };

    /** One held chord of detuned saws: each note is a little flat on the left and
        sharp on the right, so the beating differs between channels and the pad
        spreads wide while staying mono-compatible. */
    class PadChord
    {
    public:
        explicit PadChord (double rate) noexcept
            : sampleRate (rate)
            , toneLeft (1800.0, rate)
            , toneRight (1800.0, rate)
            , smoothLeft (3500.0, rate)
            , smoothRight (3500.0, rate)
            , attack (1.0 - std::exp (-1.0 / (0.12 * rate)))
            , release (1.0 - std::exp (-1.0 / (0.25 * rate)))
        {
        }

        void noteOn (const std::array<int, 3>& notes, Noise& noise) noexcept
        {
            static constexpr double detuneCents = 7.0;
            const auto spread = std::pow (2.0, detuneCents / 1200.0);

            for (std::size_t i = 0; i < notes.size(); ++i)
            {
                const auto hz = midiToHz (notes[i]);
                left[i].setFrequency (hz / spread, sampleRate);
                right[i].setFrequency (hz * spread, sampleRate);
                left[i].setPhase (noise.next());
                right[i].setPhase (noise.next());
            }

            gate = true;
        }

        void noteOff() noexcept { gate = false; }

        void next (double& outLeft, double& outRight) noexcept
        {
            level += (gate ? attack : release) * ((gate ? 1.0 : 0.0) - level);

            auto sumLeft = 0.0, sumRight = 0.0;

            for (std::size_t i = 0; i < left.size(); ++i)
            {
                sumLeft += left[i].next (0.0);
                sumRight += right[i].next (0.0);
            }

            outLeft = level * smoothLeft.lowPass (toneLeft.lowPass (sumLeft));
            outRight = level * smoothRight.lowPass (toneRight.lowPass (sumRight));
        }

    private:
        double sampleRate;
        std::array<Oscillator, 3> left, right;
        OnePole toneLeft, toneRight, smoothLeft, smoothRight;
        double attack, release;
        double level = 0.0;
        bool gate = false;
    };

    /** Plays the arrangement: decides on every sixteenth what to trigger. */
    class Band
    {
    public:
        explicit Band (double rate) noexcept
            : kick (rate)
            , clap (rate)
            , hat (rate)
            , bass (rate)
            , padA (rate)
            , padB (rate)
            , bassGateSamples (bassGateSteps * stepSeconds * rate)
        {
        }

        void playStep (long step, double stepStartSample) noexcept
        {
            const auto stepInBar = static_cast<std::size_t> (step % stepsPerBar);
            const auto chord = static_cast<std::size_t> ((step / stepsPerBar) % chordsInLoop);
            const auto stepInBeat = stepInBar % static_cast<std::size_t> (stepsPerBeat);

            if (stepInBeat == 0)
                kick.trigger();

            if (stepInBar == 4 || stepInBar == 12)
                clap.trigger();

            hat.trigger (hatVelocities[stepInBeat]);

            if (bassPattern[stepInBar] >= 0)
            {
                bass.noteOn (bassRoots[chord] + bassPattern[stepInBar]);
                bassOffAt = stepStartSample + bassGateSamples;
            }

            if (stepInBar == 0)
            {
                // Alternate between two pad voices so a chord rings out while the next swells in.
                auto& incoming = useA ? padA : padB;
                auto& outgoing = useA ? padB : padA;
                outgoing.noteOff();
                incoming.noteOn (padChords[chord], padNoise);
                useA = ! useA;
            }
        }

        void next (double sample, double& left, double& right) noexcept
        {
            if (sample >= bassOffAt)
                bass.noteOff();

            auto clapLeft = 0.0, clapRight = 0.0;
            clap.next (clapNoise, clapNoiseLeft, clapNoiseRight, clapLeft, clapRight);

            auto padALeft = 0.0, padARight = 0.0, padBLeft = 0.0, padBRight = 0.0;
            padA.next (padALeft, padARight);
            padB.next (padBLeft, padBRight);

            const auto centre = kickGain * kick.next (kickNoise) + bassGain * bass.next();
            const auto hats = hatGain * hat.next (hatNoise);

            left = centre + clapGain * clapLeft + hatPanLeft * hats + padGain * (padALeft + padBLeft);
            right = centre + clapGain * clapRight + hatPanRight * hats + padGain * (padARight + padBRight);
        }

    private:
        static constexpr double hatPanAngle = 0.25 * pi * (hatPan + 1.0);

        Kick kick;
        Clap clap;
        HiHat hat;
        Bass bass;
        PadChord padA, padB;
        bool useA = true;

        double bassGateSamples;
        double bassOffAt = 0.0;
        const double hatPanLeft = std::cos (hatPanAngle) * std::sqrt (2.0);
        const double hatPanRight = std::sin (hatPanAngle) * std::sqrt (2.0);

        Noise kickNoise { 0x1234567u }, clapNoise { 0x2468aceu }, clapNoiseLeft { 0x13579bdu },
            clapNoiseRight { 0x0fedcbau }, hatNoise { 0x5a5a5a5u }, padNoise { 0x7777777u };
    };

    /** The summed mix runs through a tanh stage, as a mix bus with some colour
        would: it rounds off the kick and clap transients, so that at a -6 dBFS peak
        the clip lands near -14.5 LUFS, where a dense unmastered mix usually sits. */
    double busSaturate (double x) noexcept
    {
        return std::tanh (busDrive * x) / busDrive;
    }

    void normaliseAndFade (DemoClip& clip)
    {
        auto peak = 0.0f;

        for (const auto* channel : { &clip.left, &clip.right })
            for (const auto sample : *channel)
                peak = std::max (peak, std::abs (sample));

        const auto numSamples = clip.left.size();
        const auto gain = peak > 0.0f ? std::pow (10.0, targetPeakDb / 20.0) / static_cast<double> (peak) : 0.0;
        const auto fadeLength = std::min (static_cast<std::size_t> (std::lround (fadeSeconds * clip.sampleRate)),
                                          numSamples / 2);

        for (std::size_t i = 0; i < numSamples; ++i)
        {
            auto sampleGain = gain;
            const auto fromEdge = std::min (i, numSamples - 1 - i);

            if (fromEdge < fadeLength)
                sampleGain *= 0.5 - 0.5 * std::cos (pi * static_cast<double> (fromEdge) / static_cast<double> (fadeLength));

            clip.left[i] = static_cast<float> (clip.left[i] * sampleGain);
            clip.right[i] = static_cast<float> (clip.right[i] * sampleGain);
        }
    }

} // namespace

DemoClip makeDemoClip (double sampleRate, double seconds)
{
    DemoClip clip;
    clip.sampleRate = sampleRate;

    if (! (sampleRate > 0.0 && seconds > 0.0 && std::isfinite (sampleRate) && std::isfinite (seconds)))
        return clip;

    const auto numSamples = static_cast<std::size_t> (std::llround (seconds * sampleRate));
    clip.left.resize (numSamples);
    clip.right.resize (numSamples);

    Band band (sampleRate);
    long step = 0;
    auto nextStepSample = 0.0;

    for (std::size_t i = 0; i < numSamples; ++i)
    {
        const auto sample = static_cast<double> (i);

        // Step times come from the step count, not an accumulated increment, so
        // the groove cannot drift however long the clip is.
        while (sample >= nextStepSample)
        {
            band.playStep (step, nextStepSample);
            ++step;
            nextStepSample = std::round (static_cast<double> (step) * stepSeconds * sampleRate);
        }

        auto left = 0.0, right = 0.0;
        band.next (sample, left, right);
        clip.left[i] = static_cast<float> (busSaturate (left));
        clip.right[i] = static_cast<float> (busSaturate (right));
    }

    normaliseAndFade (clip);
    return clip;
}

} // namespace cadenzor
