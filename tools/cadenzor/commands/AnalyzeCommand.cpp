/*
 * Measures one audio file and prints the figures as text or, with --json, as a JSON object. The
 * arguments are checked before analyseFile does the long work, and its single result feeds the
 * optional HTML page and the printed output alike. The page is written before the figures are
 * printed.
 */
#include "Arguments.h"
#include "AudioFiles.h"
#include "CommandError.h"
#include "Console.h"
#include "FileAnalysis.h"
#include "Reports.h"
#include "commands/CommandList.h"

namespace cadenzor
{
namespace
{
    juce::var bandArray (const BandLevels& levels)
    {
        juce::Array<juce::var> values;
        for (const auto level : levels)
            values.add (roundedBandLevel (level));
        return values;
    }

} // namespace

const CommandUsage analyzeUsage {
    "analyze",
    { "FILE [--json] [--html OUT.html]" },
    "Measures a file with the plug-in's meters: loudness, true peak and the 31 band levels",
    { { "--json", nullptr, "prints the figures as JSON" },
      { "--html", "OUT.html", "also writes the report page for the file" } }
};

int analyzeCommand (const CommandLine& line, std::ostream& out, std::ostream& err)
{
    auto asJson = false;
    juce::File page;
    for (const auto& [option, value] : line.options)
    {
        // The else branch takes whatever is not --json as --html, the one other option in
        // analyzeUsage, so an option added there needs a branch of its own here.
        if (option == "--json")
            asJson = true;
        else
        {
            page = fileArgument (value);
            if (! isPageFile (page))
                fail ("--html writes a page: its name must end in .html");
        }
    }
    const auto& positional = line.positional;
    if (positional.size() != 1)
        fail ("analyze needs one audio file");

    const auto file = fileArgument (positional[0]);
    // A default File means no page was asked for; here and below it stands in for a flag.
    if (page != juce::File())
        refuseOverwritingInput (file, page);
    const auto analysed = analyseFile (file);
    const auto& a = analysed.analysis;
    noteNonFiniteSamples (err, file, a);
    const auto rate = analysed.sampleRate;
    if (page != juce::File())
        writeReport (page, analysisReport (file, a, rate, analysed.numChannels, analysed.length));

    if (asJson)
    {
        auto* root = new juce::DynamicObject();
        root->setProperty ("file", file.getFullPathName());
        root->setProperty ("sampleRate", rate);
        root->setProperty ("channels", analysed.numChannels);
        // The length is in samples: 96,000 of them at 48,000 Hz give 2.0 seconds.
        root->setProperty ("seconds", (double) analysed.length / rate);
        root->setProperty ("integratedLufs", a.integratedLufs);
        root->setProperty ("maxMomentaryLufs", a.maxMomentaryLufs);
        root->setProperty ("maxShortTermLufs", a.maxShortTermLufs);
        root->setProperty ("maxTruePeakDbtp", a.maxTruePeakDb);
        root->setProperty ("nonFiniteSamples", a.nonFiniteSamples);
        root->setProperty ("bandLevelsDb", bandArray (a.bandLevels));
        // The var takes over the reference-counted root, so it is freed once the text is made and
        // needs no delete.
        out << juce::JSON::toString (juce::var (root)) << "\n";
        return 0;
    }

    // Rounds to one decimal for reading, -13.96 to -14.0; the JSON above gets the loudness and
    // peak figures unrounded.
    auto fixed = [] (double v)
    { return juce::String (v, 1); };
    out << file.getFileName() << ": " << analysed.numChannels << " ch, "
        << juce::String (rate, 0) << " Hz, " << formatSeconds (analysed.length, rate) << "\n"
        << "  integrated loudness   " << fixed (a.integratedLufs) << " LUFS\n"
        << "  max momentary         " << fixed (a.maxMomentaryLufs) << " LUFS\n"
        << "  max short-term        " << fixed (a.maxShortTermLufs) << " LUFS\n"
        << "  max true peak         " << fixed (a.maxTruePeakDb) << " dBTP\n"
        << "  band levels (dB)     ";
    for (const auto level : a.bandLevels)
        out << " " << fixed (level);
    out << "\n";
    return 0;
}

} // namespace cadenzor
