#include "Console.h"

#include <cstdio>
#include <string>
#include <unistd.h>

namespace cadenzor
{
OfflineRenderer::Progress makeProgress (std::ostream& err, const juce::String& label)
{
    if (isatty (fileno (stderr)) == 0)
        return {};

    return [&err, label, lastShown = -1] (double fraction) mutable
    {
        const auto percent = juce::jlimit (0, 100, (int) (fraction * 100.0));
        if (percent == lastShown)
            return;
        lastShown = percent;
        constexpr int width = 30;
        const auto filled = percent * width / 100;
        err << "\r" << label << " [" << std::string ((size_t) filled, '#') << std::string ((size_t) (width - filled), ' ')
            << "] " << percent << "%" << (percent == 100 ? "\n" : "") << std::flush;
    };
}

juce::String formatSeconds (int samples, double rate)
{
    return juce::String ((double) samples / rate, 2) + " s";
}

juce::String signedDb (double v) { return (v >= 0.0 ? "+" : "") + juce::String (v, 1) + " dB"; }

void noteNonFiniteSamples (std::ostream& err, const juce::File& file, const FileAnalysis& analysis)
{
    if (analysis.nonFiniteSamples == 0)
        return;
    err << "cadenzor: note: '" << file.getFileName() << "' holds " << analysis.nonFiniteSamples
        << (analysis.nonFiniteSamples == 1 ? " sample" : " samples") << " that are not numbers or are infinite (the first at "
        << juce::String (analysis.firstNonFiniteSeconds, 3) << " s), taken as silence\n";
}
} // namespace cadenzor
