#pragma once

#include "analysis/BandAnalysis.h"
#include "voicing/Voicing.h"

#include <vector>

namespace cadenzor
{
/** The bands a master to a reference is matched and judged over: those the listening pass's
    fit reads, from its low shelf's (40 Hz) to its high shelf's (12.5 kHz). */
inline constexpr voicing::BandGroup matchedBands { voicing::bands::lows.first, voicing::bands::highs.last };

/** The root-mean-square difference between two spectra over the matched bands, after aligning
    them at the mids (315 Hz to 1.25 kHz). */
double spectrumDistanceDb (const BandLevels& a, const BandLevels& b);

/** `match` (0..1) of the way from the song's spectrum to the reference's, placed level with the
    song at the mids: the shape a master to that reference aims at. Outside the matched bands it
    is the song's own. */
BandLevels aimBetween (const BandLevels& song, const BandLevels& reference, double match);

/** The band-wise part of a master to a reference: a linear-phase correction EQ for the song
    before the chain, designed band by band from what the master still lacks of the shape it aims
    at. The chain's own stages reshape the spectrum too, so the correction is refined on the
    rendered master: each refinement adds back what the current correction did, which gives the
    master as it would be without any, and designs the correction for that afresh. Nothing
    accumulates from one refinement to the next, so the correction cannot creep into a narrow
    peak over the refinements; each design is smoothed across neighbouring bands by the FIR
    design (a quarter, a half and a quarter), so it does not ring or chase a song's bass notes. */
class BandMatch
{
public:
    /** No band is boosted or cut by more: records of different kinds lie 6 to 8 dB apart in a
        band or two, and a larger boost would mostly feed the limiter. */
    static constexpr double largestCorrectionDb = 9.0;

    /** A flat correction for songs at `sampleRate`. */
    explicit BandMatch (double sampleRate);

    /** Designs the correction that would bring a master measured at `masterLevels`, made with
        the current correction, to `aimLevels`; both are compared level at the mids. */
    void refine (const BandLevels& masterLevels, const BandLevels& aimLevels);

    /** The per-band gains the FIR was designed from, in dB, level at the mids: within
        `largestCorrectionDb` in the matched bands, easing back to 0 dB outside them. */
    const BandLevels& getDesignDb() const noexcept { return design; }
    /** What the FIR does to each band's level as the analysis reads it (the mean power gain over
        the band's bins), in dB. */
    const BandLevels& getResponseDb() const noexcept { return response; }
    /** The FIR: an odd number of taps, linear phase, delaying by (size - 1) / 2 samples. Empty
        while the correction is flat. */
    const std::vector<double>& getTaps() const noexcept { return taps; }

private:
    double sampleRate;
    BandLevels design {}, response {};
    std::vector<double> taps;
};

/** The mean power gain in dB of the FIR `taps` over each band's bins, as a file's analysis
    reads its bands (`SpectrumAverage` frames at `sampleRate`). */
BandLevels bandResponseDb (const std::vector<double>& taps, double sampleRate);
} // namespace cadenzor
