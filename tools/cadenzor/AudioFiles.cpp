#include "AudioFiles.h"

#include "CommandError.h"
#include "StreamCheck.h"
#include "processor/CadenzorProcessor.h"

#include <filesystem>
#include <limits>

namespace cadenzor
{
namespace
{
    /** A WAV or AIFF file whose header promises more audio than the file holds would be read
        with the missing part as silence and passed off as complete. */
    void refuseCutShortFile (const juce::File& file, const juce::AudioFormatReader& reader)
    {
        const auto format = reader.getFormatName();
        if (! format.startsWith ("WAV") && ! format.startsWith ("AIFF"))
            return;

        const auto bytesPerFrame = (juce::int64) reader.numChannels * (juce::int64) reader.bitsPerSample / 8;
        const auto promised = reader.lengthInSamples * bytesPerFrame;
        const auto size = file.getSize();
        if (bytesPerFrame <= 0 || size >= promised)
            return;

        const auto atMost = (double) (size / bytesPerFrame) / reader.sampleRate;
        fail ("cannot read '" + file.getFullPathName() + "': the file is cut short: its header promises "
              + juce::String ((double) reader.lengthInSamples / reader.sampleRate, 2) + " s, but it holds at most "
              + juce::String (atMost, 2) + " s of audio");
    }

} // namespace

void refuseUnsupportedRate (const juce::File& file, double sampleRate)
{
    if (cadenzor::MasterChain::isSupportedRate (sampleRate))
        return;
    fail ("cannot master '" + file.getFileName() + "': its sample rate is " + juce::String (sampleRate, 0)
          + " Hz, and Cadenzor works at " + juce::String (cadenzor::MasterChain::lowestSupportedRate, 0) + " to "
          + juce::String (cadenzor::MasterChain::highestSupportedRate, 0) + " Hz (resample it first)");
}

bool isSameFile (const juce::File& a, const juce::File& b)
{
    namespace fs = std::filesystem;
    const fs::path pa (a.getFullPathName().toStdString()), pb (b.getFullPathName().toStdString());
    std::error_code error;
    if (fs::exists (pa, error) && fs::exists (pb, error))
        return fs::equivalent (pa, pb, error);
    return fs::weakly_canonical (pa, error) == fs::weakly_canonical (pb, error);
}

void refuseOverwritingInput (const juce::File& input, const juce::File& output)
{
    if (isSameFile (input, output))
        fail ("'" + output.getFullPathName() + "' is the input file; choose another output so the original is kept");
}

std::unique_ptr<juce::AudioFormatReader> openAudioFile (const juce::File& file)
{
    auto reader = openAudioFileForDecoding (file);
    refuseDamagedStream (file);
    return reader;
}

std::unique_ptr<juce::AudioFormatReader> openAudioFileForDecoding (const juce::File& file)
{
    if (! file.existsAsFile())
        fail ("cannot read '" + file.getFullPathName() + "': no such file");

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        fail ("cannot read '" + file.getFullPathName() + "': not a readable audio file");
    if (reader->numChannels < 1 || reader->numChannels > 2)
        fail ("cannot read '" + file.getFullPathName() + "': only mono and stereo files are supported");
    if (reader->sampleRate < 8000.0 || reader->sampleRate > 384000.0)
        fail ("cannot read '" + file.getFullPathName() + "': unsupported sample rate");
    if (reader->lengthInSamples > std::numeric_limits<int>::max())
        fail ("cannot read '" + file.getFullPathName() + "': file is too long");
    refuseCutShortFile (file, *reader);
    return reader;
}

std::unique_ptr<juce::AudioFormat> formatForExtension (const juce::File& file)
{
    const auto ext = file.getFileExtension().toLowerCase();
    if (ext == ".wav")
        return std::make_unique<juce::WavAudioFormat>();
    if (ext == ".aif" || ext == ".aiff")
        return std::make_unique<juce::AiffAudioFormat>();
    if (ext == ".flac")
        return std::make_unique<juce::FlacAudioFormat>();
    if (ext == ".ogg")
        return std::make_unique<juce::OggVorbisAudioFormat>();
    fail ("cannot write '" + file.getFullPathName() + "': unknown output format (use .wav, .aiff, .flac or .ogg)");
}

AudioFileWriter::AudioFileWriter (const juce::File& file, double sampleRate, int numChannels, int bitDepth)
    : target (file)
    , temp (file)
{
    auto format = formatForExtension (file);
    if (! file.getParentDirectory().isDirectory())
        fail ("cannot write '" + file.getFullPathName() + "': folder does not exist");

    std::unique_ptr<juce::OutputStream> stream = temp.createOutputStream();
    if (stream == nullptr)
        fail ("cannot write '" + file.getFullPathName() + "': permission denied");

    const auto bits = format->getPossibleBitDepths().contains (bitDepth) ? bitDepth : 16;
    const auto quality = format->getQualityOptions().isEmpty() ? 0 : format->getQualityOptions().size() - 1;
    writer.reset (format->createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels, bits, {}, quality));
    if (writer == nullptr)
        fail ("cannot write '" + file.getFullPathName() + "': the format does not accept this audio");
    stream.release(); // the writer owns it now
}

void AudioFileWriter::write (const juce::AudioBuffer<float>& buffer, int first, int count)
{
    if (! writer->writeFromAudioSampleBuffer (buffer, first, count))
        fail ("cannot write '" + target.getFullPathName() + "': write failed");
}

void AudioFileWriter::commit()
{
    writer.reset(); // finishes the file
    if (! temp.moveToTarget())
        fail ("cannot write '" + target.getFullPathName() + "': could not replace the file");
}

void writeAudioFile (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate, int bitDepth)
{
    AudioFileWriter writer (file, sampleRate, buffer.getNumChannels(), bitDepth);
    writer.write (buffer, 0, buffer.getNumSamples());
    writer.commit();
}

void writeTextFile (const juce::File& file, const juce::String& text)
{
    if (! file.getParentDirectory().isDirectory())
        fail ("cannot write '" + file.getFullPathName() + "': folder does not exist");
    ScratchFile temp (file);
    auto stream = temp.createOutputStream();
    auto written = stream != nullptr && stream->writeText (text, false, false, nullptr);
    if (stream != nullptr)
    {
        stream->flush();
        written = written && stream->getStatus().wasOk();
        stream.reset();
    }
    if (! written || ! temp.moveToTarget())
        fail ("cannot write '" + file.getFullPathName() + "': permission denied");
}

} // namespace cadenzor
