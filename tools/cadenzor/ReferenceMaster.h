#pragma once

#include "FileAnalysis.h"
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

/** The root-mean-square difference between two spectra over the bands the fit reads
    (40 Hz to 12.5 kHz), after aligning them at the mids (315 Hz to 1.25 kHz). */
double spectrumDistanceDb (const BandLevels& a, const BandLevels& b);

/** Makes a processor that has listened master with `tone` instead of the tone it fitted,
    the way a saved project hands a fit back: the guard and the fitted gain stay as they were. */
void replaceFittedTone (CadenzorProcessor& listened, const FittedTone& tone, int numChannels, int blockSize);
} // namespace cadenzor
