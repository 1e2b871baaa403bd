#pragma once

#include "BandMatch.h"
#include "FileAnalysis.h"
#include "MasteringLoop.h"
#include "analysis/FittedTone.h"

#include <vector>

class CadenzorProcessor;

namespace cadenzor
{
/** A record the master is aimed at, read as the plug-in reads a reference (any type its
    reference dialog opens) at the song's rate, and measured as a song is. */
FileAnalysis analyseReference (const juce::File& file, double sampleRate);

/** The tone the fit's shelves and tilt need to bring a song whose whole-file band levels are
    `songLevels`, heard through the tone curve at `amount` (0..1) as the listening tap hears
    it, to the shape of `targetLevels`, both level-aligned at the mids: the whole way, within
    the fit's limits. The listening pass meets a song half-way because its target is a median
    of many kinds of music; a reference is the one record the engineer chose. */
FittedTone fitToneToward (const BandLevels& songLevels, const BandLevels& targetLevels, double amount);

/** The fit the listening pass would make on the power mean of several songs' band levels,
    heard through the tone curve at `amount`: one correction for songs that belong together. */
FittedTone fitToneForAll (const std::vector<BandLevels>& songsLevels, double amount);

/** What a master to a reference adds to its figures. */
struct ReferenceFigures
{
    FileAnalysis reference;
    double distanceBeforeDb = 0.0, distanceAfterDb = 0.0; // the song's and the master's spectra from the reference's
    BandLevels correctionDb {};                           // what the band-wise correction did to each band
    int renders = 1;
};

/** A master to a reference and how its tone was matched. */
struct ReferenceRun
{
    MasterRun run;
    BandLevels aimDb {};        // the spectrum the master aimed at, level with the song at the mids
    BandLevels correctionDb {}; // what the band-wise correction did to each band; 0 dB where none
    int renders = 1;            // whole masters made, each with its own loudness passes
};

/** Masters `song` toward a record whose spectrum is `referenceLevels`, `match` (0..1) of the way
    from the song's own (`aimBetween`), with `settings` as they come (the reference's loudness
    and the fit's tone toward it already in them). The fit's shelves and tilt take the broad part;
    a band-wise correction before the chain (`BandMatch`) takes the rest, designed first from the
    song's spectrum, then refined on the rendered master while it still misses the aim; every
    render is a whole master on its loudness target, and the one closest to the aim takes
    `outFile`'s place. At `match` 0 it is the master without any band-wise correction. */
ReferenceRun masterTowardReference (const ProcessorFactory& makeProcessor,
                                    SongSource& song,
                                    const FileAnalysis& before,
                                    const MasterSettings& settings,
                                    const BandLevels& referenceLevels,
                                    double match,
                                    const juce::File& outFile,
                                    std::ostream& err);

/** Makes a processor that has listened master with `tone` instead of the tone it fitted,
    the way a saved project hands a fit back: the guard and the fitted gain stay as they were. */
void replaceFittedTone (CadenzorProcessor& listened, const FittedTone& tone, int numChannels, int blockSize);
} // namespace cadenzor
