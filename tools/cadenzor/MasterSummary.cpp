/*
 * Prints a finished mastering run as aligned text: loudness and peak rows before and after, then
 * the target, the gain's path from fit to final value, the tone corrections and the guard count.
 */
#include "MasterSummary.h"

#include "Console.h"
#include "processor/CadenzorProcessor.h"

namespace cadenzor
{
void printMasterTable (std::ostream& out, const MasterRun& run, float match)
{
    // The unit after the first number is padded to 5 and follows one space, matching the header's
    // six-space gap, so a longer unit would shift the last column.
    auto row = [&out] (const char* label, double before, double after, const char* unit)
    {
        out << "  " << juce::String (label).paddedRight (' ', 22) << juce::String (before, 1).paddedLeft (' ', 8) << " "
            << juce::String (unit).paddedRight (' ', 5) << juce::String (after, 1).paddedLeft (' ', 8) << " " << unit << "\n";
    };
    const auto& o = run.outcome;
    out << "  " << juce::String().paddedRight (' ', 22) << juce::String ("before").paddedLeft (' ', 8)
        << "      " << juce::String ("after").paddedLeft (' ', 8) << "\n";
    row ("integrated loudness", run.before.integratedLufs, run.after.integratedLufs, "LUFS");
    row ("loud part (95th pct)", run.before.loudPartLufs, run.after.loudPartLufs, "LUFS");
    row ("max short-term", run.before.maxShortTermLufs, run.after.maxShortTermLufs, "LUFS");
    row ("true peak", run.before.maxTruePeakDb, run.after.maxTruePeakDb, "dBTP");
    // The count covers every pass rendered, though the figures come from the closest one, which
    // need not be the last.
    out << "  target                " << juce::String (run.targetLufs, 1) << " LUFS for the loud part, reached in "
        << run.passes << (run.passes == 1 ? " pass" : " passes") << "\n";
    // This line stays open for the two optional parts below; the tone line's leading newline ends
    // it.
    out << "  fitted gain           " << signedDb (o.fittedGainDb) << " (listened from " << juce::String (o.listenFromSeconds, 1)
        << " s)";
    if (std::abs (run.gainCorrectionDb) > 0.0)
        out << ", corrected by " << signedDb (run.gainCorrectionDb) << " after measuring";
    // The tolerance hides float rounding from the parameter: 6.0 fitted plus 0.5 with a final 6.3
    // differs by 0.2 and is shown.
    if (std::abs (o.finalGainDb - (o.fittedGainDb + run.gainCorrectionDb)) > 0.05)
        out << ", eased to " << signedDb (o.finalGainDb);
    out << "\n  tone corrections      low " << signedDb (o.tone.lowDb) << ", high " << signedDb (o.tone.highDb)
        << ", tilt " << signedDb (o.tone.tiltDb) << " (applied at match " << juce::String (match, 0) << " %)\n"
        << "  guard events          " << o.guardEvents << "\n";
}

} // namespace cadenzor
