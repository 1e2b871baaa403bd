/*
 * Looks for damage in FLAC and Ogg Vorbis files by decoding them whole with the codec libraries,
 * passing the audio to a consumer on the way. The basic decodeCheckingStream() picks the codec by
 * extension, fails with the reason when a problem is found, and returns false when no check
 * applies, so that the caller can read the file another way. The other overload trims the audio to
 * an expected channel count and length, and refuseDamagedStream() runs the check without a
 * consumer. Audio is handed over before the verdict is known, so it counts as whole only once the
 * call has returned.
 */
#include "StreamCheck.h"

#include "CommandError.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <vector>

#if CADENZOR_STREAM_CHECKS
#include <FLAC/stream_decoder.h>
#include <vorbis/vorbisfile.h>
#endif

namespace cadenzor
{
namespace
{
#if CADENZOR_STREAM_CHECKS
    // The context pointer given to the libFLAC callbacks, living on flacProblem()'s stack for the
    // whole decode. `samples` is reused from frame to frame and `channels` points into it, so the
    // consumer must copy what it wants to keep.
    struct FlacProgress
    {
        FLAC__uint64 promised = 0, decoded = 0;
        juce::String problem;
        const DecodedAudio* consumer = nullptr;
        std::vector<std::vector<float>> samples;
        std::vector<const float*> channels;
        // A failure of the consumer, held until the codec has returned: it must not unwind
        // through the C library.
        std::exception_ptr consumerFailure;
    };

    /** Floats exactly as the framework's FLAC reader makes them: the integers moved to the top
        of 32 bits, then scaled by its fixed-to-float factor. */
    void handOverFrame (FlacProgress& progress, const FLAC__Frame& frame, const FLAC__int32* const buffer[])
    {
        const auto numChannels = (int) frame.header.channels;
        const auto count = (int) frame.header.blocksize;
        // A 16-bit sample moves up by 16 and a 24-bit one by 8, which gives both the same full
        // scale: 16384 in 16 bits becomes 1073741824, and then 0.5.
        const auto shift = 32 - (int) frame.header.bits_per_sample;
        progress.samples.resize ((size_t) numChannels);
        progress.channels.resize ((size_t) numChannels);
        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto& out = progress.samples[(size_t) ch];
            out.resize ((size_t) count);
            for (int i = 0; i < count; ++i)
                out[(size_t) i] = (float) (buffer[ch][i] << shift) * (1.0f / (float) 0x7fffffff);
            progress.channels[(size_t) ch] = out.data();
        }
        (*progress.consumer) (progress.channels.data(), numChannels, count);
    }

    FLAC__StreamDecoderWriteStatus takeFrame (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const buffer[], void* context)
    {
        auto& progress = *static_cast<FlacProgress*> (context);
        // Counted before looking for a consumer, so the total can be compared with the header even
        // when nobody takes the audio.
        progress.decoded += frame->header.blocksize;
        if (progress.consumer == nullptr || ! *progress.consumer)
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        try
        {
            handOverFrame (progress, *frame, buffer);
        }
        catch (...)
        {
            progress.consumerFailure = std::current_exception();
            // Aborting makes the decode call return false; flacProblem() then rethrows the stored
            // exception instead of reporting a damaged file.
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    void noteStreamInfo (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* context)
    {
        // FLAC stores a total of 0 when the length is unknown, which is why the later comparison
        // is skipped at 0.
        if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO)
            static_cast<FlacProgress*> (context)->promised = metadata->data.stream_info.total_samples;
    }

    void noteError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* context)
    {
        auto& progress = *static_cast<FlacProgress*> (context);
        // The decoder carries on after an error and may report several; the first is kept, as
        // later ones can be mere consequences of it.
        if (progress.problem.isNotEmpty())
            return;
        if (status == FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC)
            progress.problem = "the stream loses its framing";
        else if (status == FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER)
            progress.problem = "a frame header is corrupt";
        else if (status == FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH)
            progress.problem = "a frame fails its checksum";
        else
            progress.problem = "the stream cannot be parsed";
    }

    // Each returns the problem it found, empty when the stream is whole, or nothing when the codec
    // could not open the file at all and decoded nothing.
    std::optional<juce::String> flacProblem (const juce::File& file, const DecodedAudio& decoded)
    {
        auto* decoder = FLAC__stream_decoder_new();
        if (decoder == nullptr)
            return std::nullopt;
        FlacProgress progress;
        progress.consumer = &decoded;
        // Must be set before the decoder is initialised, or finish() has no signature to compare.
        FLAC__stream_decoder_set_md5_checking (decoder, true);
        std::optional<juce::String> problem;
        if (FLAC__stream_decoder_init_file (decoder, file.getFullPathName().toRawUTF8(), takeFrame, noteStreamInfo, noteError, &progress)
            == FLAC__STREAM_DECODER_INIT_STATUS_OK)
        {
            // From here the result is an empty string, meaning opened and so far whole; if opening
            // fails it stays nullopt.
            problem.emplace();
            const auto whole = FLAC__stream_decoder_process_until_end_of_stream (decoder);
            // finish() compares the decoded audio with the MD5 signature the encoder stored.
            const auto signatureMatches = FLAC__stream_decoder_finish (decoder);
            // The order runs from cause to effect: one corrupt frame can also upset the sample
            // count and the signature, so the parser's own complaint comes first.
            if (progress.problem.isNotEmpty())
                problem = progress.problem;
            else if (! whole)
                problem = "the stream could not be decoded to its end";
            else if (progress.promised > 0 && progress.decoded != progress.promised)
                problem = "it holds " + juce::String ((juce::int64) progress.decoded) + " of the "
                          + juce::String ((juce::int64) progress.promised) + " samples its header promises";
            else if (! signatureMatches)
                problem = "the decoded audio does not match the file's MD5 signature";
        }
        // The decoder is released before the rethrow below, which would otherwise skip it.
        FLAC__stream_decoder_delete (decoder);
        if (progress.consumerFailure)
            std::rethrow_exception (progress.consumerFailure);
        return problem;
    }

    std::optional<juce::String> oggProblem (const juce::File& file, const DecodedAudio& decoded)
    {
        OggVorbis_File vorbis;
        if (ov_fopen (file.getFullPathName().toRawUTF8(), &vorbis) != 0)
            return std::nullopt; // not a Vorbis stream: the reader says so in its own words
        juce::String problem;
        ogg_int64_t decodedSamples = 0;
        for (;;)
        {
            float** pcm = nullptr;
            int section = 0;
            // Returns up to 4096 samples per channel, 0 at the end of the stream and a negative
            // code on an error.
            const auto n = ov_read_float (&vorbis, &pcm, 4096, &section);
            if (n == 0)
                break;
            if (n < 0)
            {
                // The library could read on past a hole, but a gap already means the song is not
                // whole, so decoding stops at the first one.
                problem = n == OV_HOLE ? "a stretch of the stream is missing or corrupt" : "the stream is corrupt";
                break;
            }
            if (decoded)
            {
                try
                {
                    decoded (pcm, vorbis.vi->channels, n);
                }
                catch (...)
                {
                    // The C struct has no destructor, so it is cleared by hand. The consumer runs
                    // between library calls here, not inside one as with FLAC, so its exception
                    // can go straight on.
                    ov_clear (&vorbis);
                    throw;
                }
            }
            decodedSamples += n;
        }
        // Asked for before ov_clear() wipes the struct; -1 means all the logical streams together,
        // and a negative answer means the total is unknown.
        const auto promised = ov_pcm_total (&vorbis, -1);
        // A break on an error also leaves the count short, so the problem already found is kept.
        if (problem.isEmpty() && promised >= 0 && decodedSamples != promised)
            problem = "it decodes to " + juce::String ((juce::int64) decodedSamples) + " of the " + juce::String ((juce::int64) promised) + " samples it promises";
        ov_clear (&vorbis);
        return problem;
    }
#endif
} // namespace

bool decodeCheckingStream (const juce::File& file, const DecodedAudio& decoded)
{
#if CADENZOR_STREAM_CHECKS
    const auto isFlac = file.hasFileExtension ("flac");
    if (! isFlac && ! file.hasFileExtension ("ogg;oga"))
        return false;
    const auto problem = isFlac ? flacProblem (file, decoded) : oggProblem (file, decoded);
    // The codec could not open the file, which is no proof of damage: the caller is told that no
    // check took place.
    if (! problem.has_value())
        return false;
    if (problem->isNotEmpty())
        fail ("cannot read '" + file.getFullPathName() + "': the file is damaged (" + *problem + ")");
    return true;
#else
    juce::ignoreUnused (file, decoded);
    return false;
#endif
}

// Returns how many samples reached the consumer, or nullopt when no check applied; a count of 0 is
// thus still a completed check.
std::optional<int> decodeCheckingStream (const juce::File& file, int numChannels, int length, const std::function<void (const juce::AudioBuffer<float>& piece)>& consumer)
{
    int handedOn = 0;
    const auto take = [numChannels, length, &consumer, &handedOn] (const float* const* channels, int channelCount, int count)
    {
        // Never hands on more than `length`: with 100000 expected and 98304 passed on, a block of
        // 4096 is cut to 1696, and later blocks are dropped.
        const auto n = std::min (count, length - handedOn);
        // A block with too few channels is skipped without being counted, so the shortfall shows
        // in the returned total. Surplus channels are left out.
        if (n <= 0 || channelCount < numChannels)
            return;
        // The buffer only refers to the codec's memory, so the piece is valid just for the length
        // of the call; the cast serves the constructor and the piece itself is const.
        const juce::AudioBuffer<float> piece (const_cast<float* const*> (channels), numChannels, n);
        consumer (piece);
        handedOn += n;
    };
    if (! decodeCheckingStream (file, take))
        return std::nullopt;
    return handedOn;
}

void refuseDamagedStream (const juce::File& file)
{
    // The result is ignored on purpose: false only means that no check applies, while damage ends
    // in fail() inside the call.
    decodeCheckingStream (file, {});
}
} // namespace cadenzor
