#pragma once

#include "FileAnalysis.h"
#include "MasteringLoop.h"
#include "ReferenceMaster.h"

namespace cadenzor
{
/** Everything about one master: the figures before and after, how they move over time, the
    spectra beside the shape the fit aims for, the fit, the guard, the settings, and what the
    streaming services make of the master written to `outFile` (`cadenzor check`'s figures),
    unless `withDelivery` is false. */
juce::var masterReport (const juce::File& in, const juce::File& outFile, const MasterRun& run, double rate, bool withDelivery = true);

/** Adds the record a master was aimed at: its figures, its spectrum placed level with the
    master's at the mids, where the fit compares them, its loudness over time, how far the song
    and the master lie from its spectrum, and the band-wise correction the master was given. */
void addReferenceToReport (juce::var& report, const juce::File& referenceFile, const ReferenceFigures& figures);

/** The same figures for one file on its own, as `analyze` measures it, with the delivery check. */
juce::var analysisReport (const juce::File& file, const FileAnalysis& analysis, double rate, int channels, int numSamples);

/** A report file: a page to look at when the name ends in .html or .htm, JSON otherwise. */
void writeReport (const juce::File& file, const juce::var& report);

/** One self-contained HTML page that draws the report: no network, opens from a file. */
juce::String reportPage (const juce::var& report);

/** Whether a report file's name asks for the page. */
bool isPageFile (const juce::File& file);
} // namespace cadenzor
