#pragma once

#include "LossyRoundTrip.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <ostream>
#include <vector>

namespace cadenzor
{
/** A streaming service's loudness normalisation, as the service or those who measured it publish
    it. Every one of them measures a song's integrated loudness (ITU-R BS.1770, gated, over the
    whole song) and plays it with one gain for the whole song. */
struct StreamingService
{
    const char* name; // "Spotify"
    const char* id;   // "spotify", as the JSON names it
    double levelLufs; // the loudness it plays songs at, with its default setting
    /** A quiet song is turned up only as far as its true peak stays at or below this; nothing
        for a service that never turns songs up. */
    std::optional<double> raiseLimitDbtp;
};

/** The services the check reports on, in the order it prints them. */
const std::vector<StreamingService>& streamingServices();

/** The lossy encodings those services deliver, in the order the check prints them. */
const std::vector<LossyCodec>& streamingCodecs();

/** No reading after an encode may go above this: what the services ask masters to keep under. */
constexpr double deliveryTruePeakLimitDbtp = -1.0;

/** How far below the exact figure a suggested ceiling sits: a codec's overshoot moves by a
    tenth of a dB or so when the level going in changes, as its noise does not scale with it. */
constexpr double ceilingMarginDb = 0.2;

/** The gain a service applies to a song of this integrated loudness and true peak: the distance
    to its level for a loud song (negative); for a quiet one, nothing from a service that never
    turns up, else the distance to its level but no more than keeps the true peak at its limit.
    A song with no loudness to measure (silence) is left alone. */
double normalisationGainDb (const StreamingService& service, double integratedLufs, double truePeakDbtp);

/** The ceiling a master would need for an encode that read `encodedDbtp` from a file that read
    `fileDbtp` to stay within the limit: the limit lowered by what the encode adds to the
    file's true peak and by the margin (none for the file itself), rounded down to a tenth. */
double ceilingAvoiding (double fileDbtp, double encodedDbtp, bool lossy);

/** What a listener hears of a file after each service is done with it. */
struct DeliveryCheck
{
    struct Service
    {
        const StreamingService* service;
        double gainDb, playbackLufs;
    };

    struct Encoding
    {
        juce::String name, id;
        int bitRate = 0;          // 0 for the file as delivered
        juce::String unavailable; // why it was not checked; empty when it was
        double truePeakDbtp = -240.0;
        bool flagged = false;
        double ceilingDbtp = 0.0; // the ceiling that avoids the overshoot, when flagged
    };

    juce::File file;
    double sampleRate = 0.0;
    int numChannels = 0, length = 0;
    double integratedLufs = -70.0;
    double truePeakDbtp = -240.0; // the file's own, with the same reader as the encodes
    std::vector<Service> services;
    /** The file as delivered lossless, then every lossy encoding. */
    std::vector<Encoding> encodings;

    bool flagged() const;
    /** The lowest ceiling any flagged reading needs, or nothing when none is flagged. */
    std::optional<double> suggestedCeilingDbtp() const;
};

/** Measures the file, and encodes and decodes it once per codec, the codecs side by side. A file
    that cannot be read is a CommandError; a codec that cannot be used is noted in its row. */
DeliveryCheck checkDelivery (const juce::File& file);

/** The check as the JSON of `cadenzor check --json` and the `delivery` section of a report. */
juce::var deliveryJson (const DeliveryCheck& check);

/** The table `cadenzor check` prints. */
void printDeliveryTable (std::ostream& out, const DeliveryCheck& check);
} // namespace cadenzor
