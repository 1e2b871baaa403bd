#pragma once

#include "ChainSettings.h"
#include "analysis/FittedTone.h"
#include "dsp/Biquad.h"
#include "dsp/Glide.h"

#include <array>
#include <cstddef>

namespace cadenzor
{
/** Eight shelves and a peak in series: low end, air, air lift, tilt, presence and the listening
    pass's fitted corrections, each scaled by "Match". */
class ToneEqStage
{
public:
    static constexpr int numFilters = 8;

    /** Recomputes every coefficient set; filter states run on untouched. */
    void design (const ChainSettings& settings, const FittedTone& fitted, double sampleRate) noexcept;

    /** Picks the filters the block runs: at their usual 0 dB most of them pass the music
        through exactly and are left out, once any tail from an earlier setting has rung out. */
    void beginBlock() noexcept
    {
        numRunning = 0;
        for (size_t i = 0; i < filters.size(); ++i)
            if (! filters[i].passesThroughUnchanged())
                running[numRunning++] = i;
    }

    void process (double& left, double& right) noexcept
    {
        for (size_t k = 0; k < numRunning; ++k)
            filters[running[k]].process (left, right);
    }

    const Biquad& getFilter (int index) const noexcept { return filters[(size_t) index]; }

private:
    std::array<Biquad, numFilters> filters;
    std::array<size_t, numFilters> running { 0, 1, 2, 3, 4, 5, 6, 7 };
    size_t numRunning = numFilters;
};

/** Mono below (the side high-passed under the chosen frequency) and width (the side scaled).
    Also sums the mid and side energies the width meter reads. */
class StereoStage
{
public:
    /** Mono below only acts from this frequency up; below it the side is left alone. */
    static constexpr double monoBelowMinimumHz = 40.0;

    /** Redesigns the side high-pass when mono below is active; below the minimum the previous
        coefficients are kept, so a later return continues smoothly. */
    void designMonoBelow (double monoBelowHz, double sampleRate) noexcept;

    void prepare (double sampleRate) noexcept { widthGlide.prepare (controlGlideSeconds, sampleRate); }
    void setTargets (const ChainSettings& settings) noexcept
    {
        widthGlide.setTarget (1.0 + settings.width / 100.0);
        monoBelowActive = settings.monoBelow >= monoBelowMinimumHz;
    }
    void jumpToTargets (const ChainSettings& settings) noexcept
    {
        setTargets (settings);
        widthGlide.jump();
    }

    void beginBlock() noexcept { midEnergy = sideEnergy = 0.0; }
    double getMidEnergy() const noexcept { return midEnergy; }
    double getSideEnergy() const noexcept { return sideEnergy; }

    /** With mono below off and the width steady, the width is a plain constant. */
    void process (double* left, double* right, std::size_t count) noexcept
    {
        if (monoBelowActive || ! widthGlide.hasLanded())
        {
            for (std::size_t i = 0; i < count; ++i)
                process (left[i], right[i]);
            return;
        }

        // The energies are summed in locals: the compiler cannot tell that the audio never
        // overlaps the members, and a sum kept there waits for its own store every sample.
        const auto width = widthGlide.getTarget();
        auto mids = midEnergy, sides = sideEnergy;
        for (std::size_t i = 0; i < count; ++i)
        {
            const auto mid = (left[i] + right[i]) * 0.5;
            writeMidSide (left[i], right[i], mid, (left[i] - right[i]) * 0.5 * width, mids, sides);
        }
        midEnergy = mids;
        sideEnergy = sides;
    }

    void process (double& left, double& right) noexcept
    {
        const auto mid = (left + right) * 0.5;
        auto side = (left - right) * 0.5;
        if (monoBelowActive)
            side = monoBelowSecond.process (monoBelowFirst.process (side));

        side *= widthGlide.next();
        writeMidSide (left, right, mid, side, midEnergy, sideEnergy);
    }

private:
    /** Counts the energies the width meter reads and turns mid and side back into the pair. */
    static void writeMidSide (double& left, double& right, double mid, double side, double& mids, double& sides) noexcept
    {
        mids += mid * mid;
        sides += side * side;
        left = mid + side;
        right = mid - side;
    }

    Biquad monoBelowFirst, monoBelowSecond;
    Glide widthGlide { 1.0 };
    bool monoBelowActive = false;
    double midEnergy = 0.0, sideEnergy = 0.0;
};
} // namespace cadenzor
