// Arbitrary bytes as a reference file. The first byte picks the file's extension, and with it the
// decoder; the rest is the file. A load either fails with one of the two texts the user may see or
// gives a record that is safe to play: channels of equal length, finite samples, finite measures.

#include "FuzzSupport.h"
#include "reference/ReferenceLoader.h"

#include <cstddef>
#include <cstdint>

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
    static constexpr const char* extensions[] { ".wav", ".aiff", ".aif", ".flac", ".ogg", ".mp3", ".m4a" };
    // A low host rate keeps the longest possible record small.
    static constexpr double hostRate = 8000.0;

    if (size < 1)
        return 0;

    static const auto& loader = *new ReferenceLoader();
    const auto name = juce::String ("fuzz") + extensions[data[0] % std::size (extensions)];
    const juce::MemoryBlock bytes (data + 1, size - 1);
    const auto result = loader.load (
        name, [&bytes]
        { return std::make_unique<juce::MemoryInputStream> (bytes, false); },
        hostRate);

    if (! result.ok())
    {
        fuzz::require (result.error == referenceCannotOpenText || result.error == referenceTooShortText, "a failed load says one of the two texts");
        return 0;
    }

    const auto& track = *result.track;
    fuzz::require (track.left.size() == track.right.size() && ! track.left.empty(), "a record has two channels of one non-zero length");
    for (const auto* channel : { &track.left, &track.right })
        for (const auto sample : *channel)
            fuzz::require (std::isfinite (sample), "every sample of a record is finite");
    fuzz::require (std::isfinite (track.loudnessLufs), "a record's loudness is finite");
    for (const auto level : result.spectrum)
        fuzz::require (std::isfinite (level), "every band level of a record is finite");
    return 0;
}
