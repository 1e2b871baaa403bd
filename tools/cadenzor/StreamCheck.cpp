#include "StreamCheck.h"

#include "CommandError.h"

#if CADENZOR_STREAM_CHECKS
#include <FLAC/stream_decoder.h>
#include <vorbis/vorbisfile.h>
#endif

namespace cadenzor
{
namespace
{
#if CADENZOR_STREAM_CHECKS
    struct FlacProgress
    {
        FLAC__uint64 promised = 0, decoded = 0;
        juce::String problem;
    };

    FLAC__StreamDecoderWriteStatus countFrame (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const[], void* context)
    {
        static_cast<FlacProgress*> (context)->decoded += frame->header.blocksize;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    void noteStreamInfo (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* context)
    {
        if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO)
            static_cast<FlacProgress*> (context)->promised = metadata->data.stream_info.total_samples;
    }

    void noteError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* context)
    {
        auto& progress = *static_cast<FlacProgress*> (context);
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

    juce::String flacProblem (const juce::File& file)
    {
        auto* decoder = FLAC__stream_decoder_new();
        if (decoder == nullptr)
            return {};
        FlacProgress progress;
        FLAC__stream_decoder_set_md5_checking (decoder, true);
        juce::String problem;
        if (FLAC__stream_decoder_init_file (decoder, file.getFullPathName().toRawUTF8(), countFrame, noteStreamInfo, noteError, &progress)
            == FLAC__STREAM_DECODER_INIT_STATUS_OK)
        {
            const auto whole = FLAC__stream_decoder_process_until_end_of_stream (decoder);
            // finish() compares the decoded audio with the MD5 signature the encoder stored.
            const auto signatureMatches = FLAC__stream_decoder_finish (decoder);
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
        FLAC__stream_decoder_delete (decoder);
        return problem;
    }

    juce::String oggProblem (const juce::File& file)
    {
        OggVorbis_File vorbis;
        if (ov_fopen (file.getFullPathName().toRawUTF8(), &vorbis) != 0)
            return {}; // not a Vorbis stream: the reader says so in its own words
        juce::String problem;
        ogg_int64_t decoded = 0;
        for (;;)
        {
            float** pcm = nullptr;
            int section = 0;
            const auto n = ov_read_float (&vorbis, &pcm, 4096, &section);
            if (n == 0)
                break;
            if (n < 0)
            {
                problem = n == OV_HOLE ? "a stretch of the stream is missing or corrupt" : "the stream is corrupt";
                break;
            }
            decoded += n;
        }
        const auto promised = ov_pcm_total (&vorbis, -1);
        if (problem.isEmpty() && promised >= 0 && decoded != promised)
            problem = "it decodes to " + juce::String ((juce::int64) decoded) + " of the " + juce::String ((juce::int64) promised) + " samples it promises";
        ov_clear (&vorbis);
        return problem;
    }
#endif
} // namespace

void refuseDamagedStream (const juce::File& file)
{
#if CADENZOR_STREAM_CHECKS
    const auto problem = file.hasFileExtension ("flac") ? flacProblem (file) : file.hasFileExtension ("ogg;oga") ? oggProblem (file)
                                                                                                                 : juce::String();
    if (problem.isNotEmpty())
        fail ("cannot read '" + file.getFullPathName() + "': the file is damaged (" + problem + ")");
#else
    juce::ignoreUnused (file);
#endif
}
} // namespace cadenzor
