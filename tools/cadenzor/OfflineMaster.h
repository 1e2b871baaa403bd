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
        double listenedForSeconds = 0.0; // of the song played until the fit, looping if it ended
        double fittedGainDb = 0.0;       // what the pass fitted
        double finalGainDb = 0.0;        // after the guard, as the parameter ends up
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

    /** Listens from `listenFromSeconds` (looping to the start if the song ends first), as a
        user pressing "Click To Master Now!" there, and hands the fitted gain to the parameter.
        False if the pass could not finish. */
    bool listen (SongSource& input, double listenFromSeconds, const Progress& listening = {});

    /** Stands where `listened` stands after its listen, with a processor made alike: the same
        as listening again, for the price of a copy. */
    void carryOnFrom (const OfflineMaster& listened);

    /** After the listen, renders `song` (the one listened to, or a stretch of it) from its
        start, as after pressing play again, with `gainCorrectionDb` added to the fitted gain as
        a user turning the gain knob after the pass would. The master goes to `sink` as it is
        made. */
    Outcome render (SongSource& song, const OfflineRenderer::Sink& sink, const Progress& rendering = {}, double gainCorrectionDb = 0.0);

    /** Listens, then renders the whole song; nothing if the pass could not finish. */
    std::optional<Outcome> master (SongSource& input, double listenFromSeconds, const OfflineRenderer::Sink& sink, const Progress& listening = {}, const Progress& rendering = {}, double gainCorrectionDb = 0.0);

private:
    /** The message-thread work a host would do meanwhile: the processor's 66 ms timer. */
    void runHostTimer (int samplesProcessed);

    CadenzorProcessor& processor;
    double sampleRate;
    int numChannels;
    int blockSize;
    int samplesSinceTimer = 0;
    int listenStart = 0;
    long long listenedFor = 0;
};
} // namespace cadenzor
