#pragma once

#include "OfflineRenderer.h"

#include <functional>
#include <optional>
#include <vector>

namespace cadenzor
{
/** What "Click To Master Now!" does in a host, without one: the processor listens to a stretch
    of the song through its own listening pass, the fitted gain is handed to the host parameter
    the way the processor's timer does it, and then the whole song is rendered with the fit and
    the loudness guard active. */
class OfflineMaster
{
public:
    using Progress = OfflineRenderer::Progress;

    struct Outcome
    {
        double listenFromSeconds = 0.0;
        double fittedGainDb = 0.0; // what the pass fitted
        double finalGainDb = 0.0;  // after the guard, as the parameter ends up
        FittedTone tone;
        int guardEvents = 0;
        std::vector<double> guardEventSeconds; // where in the song the guard raised its reference
    };

    /** Seconds of signal the pass needs. */
    static constexpr double neededSeconds = ListeningPass::listenSeconds;

    OfflineMaster (CadenzorProcessor& processor, double sampleRate, int numChannels, int blockSize);

    /** A few seconds before the song first comes within 1 dB of its loudest short-term
        loudness, as a user would start playback just before the drop, and early enough that
        30 s of song follow when the song allows it. `shortTermLufs` holds the song's
        short-term loudness every 100 ms once 3 s were heard (a file analysis's timeline). */
    static double findListenStart (const std::vector<double>& shortTermLufs, int length, double sampleRate);

    /** Listens from `listenFromSeconds` (looping to the start if the song ends first), then
        renders the song from its start, with `gainCorrectionDb` added to the fitted gain as a
        user turning the gain knob after the pass would. The master goes to `sink` as it is made.
        Returns nothing if the pass could not finish. */
    std::optional<Outcome> master (SongSource& input, double listenFromSeconds, const OfflineRenderer::Sink& sink, const Progress& listening = {}, const Progress& rendering = {}, double gainCorrectionDb = 0.0);

    /** The same, but after listening to `input` it renders `stretch` (a part of it) instead of
        the whole song: a quick look at what a correction does. */
    std::optional<Outcome> master (SongSource& input, double listenFromSeconds, SongSource& stretch, const OfflineRenderer::Sink& sink, const Progress& listening = {}, const Progress& rendering = {}, double gainCorrectionDb = 0.0);

private:
    bool listen (SongSource& input, int startSample, const Progress& progress);
    /** The message-thread work a host would do meanwhile: the processor's 66 ms timer. */
    void runHostTimer (int samplesProcessed);

    CadenzorProcessor& processor;
    double sampleRate;
    int numChannels;
    int blockSize;
    int samplesSinceTimer = 0;
};
} // namespace cadenzor
