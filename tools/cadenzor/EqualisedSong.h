#pragma once

#include "FileAnalysis.h"
#include "OfflineRenderer.h"
#include "ScratchFile.h"
#include "SongSource.h"

#include <functional>
#include <memory>
#include <vector>

namespace cadenzor
{
/** Receives a filtered song in order, a piece at a time: `count` samples from the piece's start. */
using FilteredPieceSink = std::function<void (const juce::AudioBuffer<float>& piece, int count)>;

/** `song` through the linear-phase FIR `taps` (an odd number of them), with the FIR's delay of
    (size - 1) / 2 samples taken out: sample k of what `sink` receives belongs to sample k of the
    song, and there are as many. Beyond either end the song is taken as silence. Both channels are
    convolved at once by FFT (overlap-save), as the real and imaginary parts of one signal, which
    a real FIR keeps apart. */
void filterLinearPhase (SongSource& song, const std::vector<double>& taps, const FilteredPieceSink& sink, const OfflineRenderer::Progress& progress = {});

/** A song through a correction EQ, played as a song of its own: filtered once into a scratch
    file beside `target` (a 32-bit float WAV, so a boost above full scale is kept as it is), then
    read from there by every listen, try and pass, and deleted with this object. Its loudness is
    measured as it is written. */
class EqualisedSong final : public SongSource
{
public:
    EqualisedSong (SongSource& song, const std::vector<double>& taps, const juce::File& target, const OfflineRenderer::Progress& progress = {});
    ~EqualisedSong() override;

    void read (juce::AudioBuffer<float>& dest, int start, int count) override;

    /** The loudness readings and short-term timeline of the equalised song (the other measures
        keep their floor values). */
    const FileAnalysis& getLoudness() const noexcept { return loudness; }

private:
    ScratchFile file;
    std::unique_ptr<FileSource> source;
    FileAnalysis loudness;
};
} // namespace cadenzor
