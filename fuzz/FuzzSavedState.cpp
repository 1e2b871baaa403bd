// Arbitrary bytes as a host's saved state. A blob is either taken or ignored; either way every
// parameter and the listening fit stay finite and in range, and a blob the processor then writes
// restores to the same values, view settings and fit. (A foreign blob itself need not survive a
// round trip exactly: the framework keeps repeated XML attributes, and which of them wins
// differs between reading and writing. Only damaged blobs repeat an attribute.)

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Like everything the targets keep between inputs, never destroyed: the process ends without
    // running the framework's shutdown against objects of its own.
    static auto* initialiser = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (initialiser);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using namespace cadenzor;

    static auto& restored = *new CadenzorProcessor();
    static auto& first = *new CadenzorProcessor();
    static auto& second = *new CadenzorProcessor();

    restored.setStateInformation (data, (int) size);
    fuzz::requireSaneParameters (restored);
    const auto fit = restored.getSavedFit();
    const auto within = [] (double value, double limit)
    { return std::isfinite (value) && std::abs (value) <= limit; };
    fuzz::require (within (fit.tone.lowDb, FittedTone::shelfLimitDb) && within (fit.tone.highDb, FittedTone::shelfLimitDb)
                       && within (fit.tone.tiltDb, FittedTone::tiltLimitDb) && std::isfinite (fit.guardReferenceLufs),
                   "the fit is finite and in range");

    const auto passOn = [] (CadenzorProcessor& from, CadenzorProcessor& to)
    {
        juce::MemoryBlock saved;
        from.getStateInformation (saved);
        to.setStateInformation (saved.getData(), (int) saved.getSize());
    };
    passOn (restored, first);
    passOn (first, second);

    // A value can move by a rounding step on its way through the normalised range, no more.
    for (const auto* id : parameterIds)
    {
        const auto& range = first.parameters.getParameter (id)->getNormalisableRange();
        const auto difference = std::abs (first.parameters.getRawParameterValue (id)->load()
                                          - second.parameters.getRawParameterValue (id)->load());
        fuzz::require (difference <= 1.0e-5f * (range.end - range.start), "a saved state restores every parameter");
    }
    fuzz::require (first.uiState == second.uiState.get(), "a saved state restores the view settings");
    fuzz::require (first.getSavedFit() == second.getSavedFit(), "a saved state restores the fit");
    return 0;
}
