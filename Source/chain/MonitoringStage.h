#pragma once

#include "ChainSettings.h"
#include "dsp/DelayLine.h"
#include "dsp/Smoother.h"

namespace cadenzor
{
/** Turns the master into what the user hears: A/B at matched loudness, delta, reference
    playback and the translation checks, against a dry path aligned with the master. */
class MonitoringStage
{
public:
    MonitoringStage() noexcept
    {
        levelMatchGain.set (1.0);
        referenceGain.set (1.0);
    }

    /** Sizes the aligned dry path to the whole chain's latency; allocates. */
    void prepare (int totalLatency)
    {
        for (auto& d : alignedDry)
            d.setDelay (totalLatency);
    }

    void setCoefficients (double glideCoefficient, double matchCoefficient) noexcept
    {
        for (auto* g : { &abGlide, &deltaGlide, &referenceGlide, &levelMatchGlide, &monoGlide, &phoneGlide, &clubGlide })
            g->setCoefficient (glideCoefficient);
        levelMatchGain.setCoefficient (matchCoefficient);
        referenceGain.setCoefficient (matchCoefficient);
    }

    void setTargets (const MonitorFlags& m, bool referenceLoaded) noexcept
    {
        targets.ab = m.abIsB ? 1.0 : 0.0;
        targets.delta = m.abIsB && m.delta ? 1.0 : 0.0;
        targets.reference = m.referenceOn && referenceLoaded ? 1.0 : 0.0;
        targets.levelMatch = m.levelMatched ? 1.0 : 0.0;
        targets.mono = m.check == 1 ? 1.0 : 0.0;
        targets.phone = m.check == 2 ? 1.0 : 0.0;
        targets.club = m.check == 3 ? 1.0 : 0.0;
    }

    /** After a prepare every switch sits at its position at once; only the reference fades in. */
    void jumpToTargets (const MonitorFlags& m) noexcept
    {
        setTargets (m, false);
        abGlide.set (targets.ab);
        deltaGlide.set (targets.delta);
        referenceGlide.set (0.0);
        levelMatchGlide.set (targets.levelMatch);
        monoGlide.set (targets.mono);
        phoneGlide.set (targets.phone);
        clubGlide.set (targets.club);
    }

    /** The raw input delayed to line up with the master. */
    void processDryPath (double& left, double& right) noexcept
    {
        left = alignedDry[0].push (left);
        right = alignedDry[1].push (right);
    }

    void updateLevelMatch() noexcept {}

    void processMix (double&, double&, double, double) noexcept
    {
        abGlide.step (targets.ab);
        deltaGlide.step (targets.delta);
        levelMatchGlide.step (targets.levelMatch);
    }

    void processReference (double&, double&) noexcept { referenceGlide.step (targets.reference); }

    void processChecks (double&, double&) noexcept
    {
        monoGlide.step (targets.mono);
        phoneGlide.step (targets.phone);
        clubGlide.step (targets.club);
    }

private:
    struct Targets
    {
        double ab = 1.0, delta = 0.0, reference = 0.0, levelMatch = 1.0, mono = 0.0, phone = 0.0, club = 0.0;
    };

    DelayLine alignedDry[2];
    Smoother abGlide, deltaGlide, referenceGlide, levelMatchGlide, monoGlide, phoneGlide, clubGlide;
    Smoother levelMatchGain, referenceGain;
    Targets targets;
};
} // namespace cadenzor
