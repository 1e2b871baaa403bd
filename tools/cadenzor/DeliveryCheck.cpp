#include "DeliveryCheck.h"

#include "AudioFiles.h"
#include "CommandError.h"
#include "FileAnalysis.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <thread>

namespace cadenzor
{
const std::vector<StreamingService>& streamingServices()
{
    // Read on 4 January 2027. Levels are each service's default setting, integrated loudness
    // after ITU-R BS.1770:
    // - Spotify: Spotify for Artists, "Loudness normalization",
    //   https://support.spotify.com/us/artists/article/loudness-normalization: -14 dB LUFS; a
    //   softer master is lifted only as far as leaves 1 dB of true-peak headroom (their example:
    //   -20 LUFS peaking at -5 dBFS is lifted to -16 LUFS).
    // - Apple Music: Production Expert, "Apple Choose -16LUFS Loudness Level For Apple Music",
    //   https://www.production-expert.com/production-expert-1/apple-choose-16lufs-loudness-level-for-apple-music-heres-why:
    //   -16 LUFS, Sound Check on by default.
    // - Deezer: the same article: -15 LUFS.
    // - YouTube, TIDAL, Amazon Music: the same article: -14 LUFS.
    // - Which turn quiet songs up: Computer Music, "Streaming platforms and loudness
    //   normalising" (2018), https://www.pressreader.com/australia/computer-music/20180808/282475709637381:
    //   most platforms turn quiet files up but only until they clip; YouTube and TIDAL only turn
    //   loud songs down. TIDAL's own answer to MeterPlugs,
    //   https://www.meterplugs.com/blog/2016/10/07/tidal-adds-loudness-normalization.html: it
    //   does not raise music below -14 LUFS. Amazon publishes no rule for quiet songs: it is
    //   taken to turn down only, which never has a listener hear a song louder than it is.
    static const std::vector<StreamingService> services {
        { "Spotify", "spotify", -14.0, -1.0 },
        { "Apple Music", "appleMusic", -16.0, 0.0 },
        { "YouTube", "youtube", -14.0, std::nullopt },
        { "Amazon Music", "amazonMusic", -14.0, std::nullopt },
        { "TIDAL", "tidal", -14.0, std::nullopt },
        { "Deezer", "deezer", -15.0, 0.0 },
    };
    return services;
}

const std::vector<LossyCodec>& streamingCodecs()
{
    // What the services stream: AAC at 256 kb/s (Apple Music), Opus at 160 kb/s (YouTube) and
    // MP3 at 320 kb/s (Deezer, downloads), with FFmpeg's encoders for each. FFmpeg's AAC encoder
    // is told not to substitute noise for bands (PNS), a tool for low bit rates that Apple's
    // encoder does not use at 256 kb/s: on dense, loud songs FFmpeg's noise bursts read as
    // several dB of overshoot, from one run to the next of nearly the same master.
    static const std::vector<LossyCodec> codecs {
        { "AAC 256 kb/s", "aac", "aac", 256000, "aac_pns=0" },
        { "Opus 160 kb/s", "opus", "libopus", 160000, "" },
        { "MP3 320 kb/s", "mp3", "libmp3lame", 320000, "" },
    };
    return codecs;
}

namespace
{
    /** The meter's floor: a file with nothing above the gate reads this. */
    constexpr double silentLufs = -70.0;
    constexpr double noPeakDbtp = -240.0;

    double toDbtp (double linear) { return linear > 0.0 ? std::max (noPeakDbtp, 20.0 * std::log10 (linear)) : noPeakDbtp; }

    /** Readings are judged as they are reported, to a hundredth of a dB: a reading shown as
        -1.00 dBTP is within -1 dBTP. */
    double hundredths (double db) { return std::round (db * 100.0) / 100.0; }

    /** A tenth of a dB, downwards, so the suggestion never falls short of what it promises. */
    double tenthBelow (double db) { return std::floor (db * 10.0 + 1e-9) / 10.0; }

    /** Reads the whole file a piece at a time, with what is not a number taken as silence, as
        the plug-in takes it. */
    template <typename Consumer>
    void readInPieces (const juce::File& file, Consumer&& consumer)
    {
        const auto reader = openAudioFileForDecoding (file);
        const auto channels = (int) reader->numChannels;
        constexpr int pieceLength = 1 << 15;
        juce::AudioBuffer<float> piece (channels, pieceLength);
        for (juce::int64 start = 0; start < reader->lengthInSamples; start += pieceLength)
        {
            const auto n = (int) std::min<juce::int64> (pieceLength, reader->lengthInSamples - start);
            reader->read (&piece, 0, n, start, true, true);
            for (int ch = 0; ch < channels; ++ch)
            {
                auto* samples = piece.getWritePointer (ch);
                for (int i = 0; i < n; ++i)
                    if (! std::isfinite (samples[i]))
                        samples[i] = 0.0f;
            }
            consumer (piece.getArrayOfReadPointers(), channels, n);
        }
    }

    /** The file's own true peak, with the reader the encodes are measured with. */
    double losslessTruePeak (const juce::File& file)
    {
        TruePeakDetector detector;
        auto peak = 0.0;
        readInPieces (file, [&] (const float* const* channels, int numChannels, int n)
                      {
                          const auto* left = channels[0];
                          const auto* right = channels[numChannels > 1 ? 1 : 0];
                          for (int i = 0; i < n; ++i)
                              peak = std::max (peak, detector.process (left[i], right[i])); });
        for (int i = 0; i < 2 * TruePeakDetector::numTaps; ++i)
            peak = std::max (peak, detector.process (0.0, 0.0));
        return hundredths (toDbtp (peak));
    }

    DeliveryCheck::Encoding roundTrip (const juce::File& file, const LossyCodec& codec, double rate, int channels)
    {
        DeliveryCheck::Encoding encoding;
        encoding.name = codec.name;
        encoding.id = codec.id;
        encoding.bitRate = codec.bitRate;
        LossyRoundTrip trip (codec, rate, channels);
        encoding.unavailable = trip.unavailableReason();
        if (encoding.unavailable.isEmpty())
        {
            readInPieces (file, [&trip] (const float* const* samples, int, int n)
                          { trip.push (samples, n); });
            encoding.truePeakDbtp = hundredths (trip.finish());
        }
        return encoding;
    }
} // namespace

double normalisationGainDb (const StreamingService& service, double integratedLufs, double truePeakDbtp)
{
    if (integratedLufs <= silentLufs)
        return 0.0;
    const auto toLevel = service.levelLufs - integratedLufs;
    if (toLevel <= 0.0)
        return toLevel;
    if (! service.raiseLimitDbtp.has_value())
        return 0.0;
    return std::clamp (*service.raiseLimitDbtp - truePeakDbtp, 0.0, toLevel);
}

double ceilingAvoiding (double fileDbtp, double encodedDbtp, bool lossy)
{
    const auto added = std::max (0.0, encodedDbtp - fileDbtp);
    return tenthBelow (deliveryTruePeakLimitDbtp - added - (lossy ? ceilingMarginDb : 0.0));
}

bool DeliveryCheck::flagged() const
{
    return std::any_of (encodings.begin(), encodings.end(), [] (const Encoding& e)
                        { return e.flagged; });
}

std::optional<double> DeliveryCheck::suggestedCeilingDbtp() const
{
    std::optional<double> lowest;
    for (const auto& e : encodings)
        if (e.flagged)
            lowest = std::min (lowest.value_or (e.ceilingDbtp), e.ceilingDbtp);
    return lowest;
}

DeliveryCheck checkDelivery (const juce::File& file)
{
    DeliveryCheck check;
    check.file = file;
    const auto analysed = analyseFile (file); // refuses a damaged or unreadable file first
    check.sampleRate = analysed.sampleRate;
    check.numChannels = analysed.numChannels;
    check.length = analysed.length;
    check.integratedLufs = analysed.analysis.integratedLufs;

    // The encodes are the slow part and share nothing: one thread each, each reading the file.
    const auto& codecs = streamingCodecs();
    std::vector<DeliveryCheck::Encoding> lossy (codecs.size());
    std::vector<std::exception_ptr> failures (codecs.size());
    std::vector<std::thread> workers;
    for (size_t k = 0; k < codecs.size(); ++k)
        workers.emplace_back ([&, k]
                              {
                                  try
                                  {
                                      lossy[k] = roundTrip (file, codecs[k], check.sampleRate, check.numChannels);
                                  }
                                  catch (...)
                                  {
                                      failures[k] = std::current_exception();
                                  } });
    check.truePeakDbtp = losslessTruePeak (file);
    for (auto& worker : workers)
        worker.join();
    for (const auto& failure : failures)
        if (failure)
            std::rethrow_exception (failure);

    DeliveryCheck::Encoding lossless;
    lossless.name = "lossless";
    lossless.id = "lossless";
    lossless.truePeakDbtp = check.truePeakDbtp;
    check.encodings.push_back (lossless);
    check.encodings.insert (check.encodings.end(), lossy.begin(), lossy.end());
    for (auto& e : check.encodings)
        if (e.unavailable.isEmpty() && e.truePeakDbtp > deliveryTruePeakLimitDbtp)
        {
            e.flagged = true;
            e.ceilingDbtp = ceilingAvoiding (check.truePeakDbtp, e.truePeakDbtp, e.bitRate > 0);
        }

    for (const auto& service : streamingServices())
    {
        const auto gain = normalisationGainDb (service, check.integratedLufs, check.truePeakDbtp);
        check.services.push_back ({ &service, gain, check.integratedLufs <= silentLufs ? check.integratedLufs : check.integratedLufs + gain });
    }
    return check;
}

juce::var deliveryJson (const DeliveryCheck& check)
{
    const auto rounded = [] (double v)
    { return std::round (v * 100.0) / 100.0; };

    juce::Array<juce::var> services;
    for (const auto& s : check.services)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("id", s.service->id);
        o->setProperty ("name", s.service->name);
        o->setProperty ("levelLufs", s.service->levelLufs);
        o->setProperty ("turnsQuietSongsUp", s.service->raiseLimitDbtp.has_value());
        o->setProperty ("raiseLimitDbtp", s.service->raiseLimitDbtp.has_value() ? juce::var (*s.service->raiseLimitDbtp) : juce::var());
        o->setProperty ("gainDb", rounded (s.gainDb));
        o->setProperty ("playbackLufs", rounded (s.playbackLufs));
        services.add (juce::var (o));
    }

    juce::Array<juce::var> encodings;
    for (const auto& e : check.encodings)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("id", e.id);
        o->setProperty ("name", e.name);
        o->setProperty ("bitRate", e.bitRate);
        o->setProperty ("checked", e.unavailable.isEmpty());
        if (e.unavailable.isNotEmpty())
            o->setProperty ("unavailable", e.unavailable);
        else
        {
            o->setProperty ("truePeakDbtp", rounded (e.truePeakDbtp));
            o->setProperty ("flagged", e.flagged);
            o->setProperty ("ceilingDbtp", e.flagged ? juce::var (e.ceilingDbtp) : juce::var());
        }
        encodings.add (juce::var (o));
    }

    auto* root = new juce::DynamicObject();
    root->setProperty ("file", check.file.getFullPathName());
    root->setProperty ("integratedLufs", rounded (check.integratedLufs));
    root->setProperty ("truePeakDbtp", rounded (check.truePeakDbtp));
    root->setProperty ("limitDbtp", deliveryTruePeakLimitDbtp);
    root->setProperty ("services", services);
    root->setProperty ("encodings", encodings);
    root->setProperty ("flagged", check.flagged());
    const auto ceiling = check.suggestedCeilingDbtp();
    root->setProperty ("suggestedCeilingDbtp", ceiling.has_value() ? juce::var (*ceiling) : juce::var());
    return juce::var (root);
}

void printDeliveryTable (std::ostream& out, const DeliveryCheck& check)
{
    const auto fixed = [] (double v)
    { return juce::String (v, 1); };
    const auto signedFixed = [] (double v)
    { return (v > 0.0 ? "+" : "") + juce::String (v, 1); };
    const auto column = [] (const juce::String& text, int width)
    { return text.paddedRight (' ', width); };
    const auto silent = check.integratedLufs <= silentLufs;

    out << check.file.getFileName() << ": integrated " << (silent ? juce::String ("silent") : fixed (check.integratedLufs) + " LUFS")
        << ", true peak " << fixed (check.truePeakDbtp) << " dBTP\n\n";

    out << "  " << column ("service", 14) << column ("level", 11) << column ("gain", 10) << column ("plays at", 12) << "quiet songs\n";
    for (const auto& s : check.services)
    {
        const auto& service = *s.service;
        out << "  " << column (service.name, 14) << column (fixed (service.levelLufs) + " LUFS", 11)
            << column (signedFixed (s.gainDb) + " dB", 10) << column (silent ? juce::String ("-") : fixed (s.playbackLufs) + " LUFS", 12)
            << (service.raiseLimitDbtp.has_value() ? "turned up while the true peak stays at or below " + fixed (*service.raiseLimitDbtp) + " dBTP"
                                                   : juce::String ("never turned up"))
            << "\n";
    }

    out << "\n  " << column ("encoding", 16) << column ("true peak", 12) << "within " << fixed (deliveryTruePeakLimitDbtp) << " dBTP\n";
    for (const auto& e : check.encodings)
    {
        out << "  " << column (e.name, 16);
        if (e.unavailable.isNotEmpty())
            out << column ("-", 12) << "not checked: " << e.unavailable << "\n";
        else if (e.flagged)
            out << column (signedFixed (e.truePeakDbtp) + " dBTP", 12) << "OVER by " << fixed (e.truePeakDbtp - deliveryTruePeakLimitDbtp)
                << " dB: a ceiling of " << fixed (e.ceilingDbtp) << " dBTP avoids it\n";
        else
            out << column (signedFixed (e.truePeakDbtp) + " dBTP", 12) << "yes\n";
    }

    if (const auto ceiling = check.suggestedCeilingDbtp())
        out << "\nflagged: master with a true-peak ceiling of " << fixed (*ceiling) << " dBTP or lower for every reading to stay within "
            << fixed (deliveryTruePeakLimitDbtp) << " dBTP\n";
    else
        out << "\nall within " << fixed (deliveryTruePeakLimitDbtp) << " dBTP\n";
}
} // namespace cadenzor
