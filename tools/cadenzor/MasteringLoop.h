#pragma once

#include "Arguments.h"
#include "AudioFiles.h"
#include "FileAnalysis.h"
#include "OfflineMaster.h"

#include <functional>
#include <memory>
#include <optional>
#include <ostream>

class CadenzorProcessor;

namespace cadenzor
{
struct MasterSettings
{
    juce::StringArray assignments;
    juce::File reportFile;
    bool reportDelivery = true; // the report says what streaming services make of the master (three encodes)
    std::optional<double> listenFrom;
    int blockSize = defaultBlockSize;
    bool singlePass = false;                  // exactly what "Click To Master Now!" does: the listen, its refined gain, one pass
    std::optional<double> loudPartTargetLufs; // instead of what the chosen target promises
    std::optional<FittedTone> tone;           // mastered with instead of the tone the listen fits
};

struct MasterRun
{
    OfflineMaster::Outcome outcome;
    FileAnalysis before, after;
    double targetLufs = 0.0;       // what the chosen target promises for the loud part
    double gainCorrectionDb = 0.0; // added to the fitted gain after measuring the master
    int passes = 0;
    std::unique_ptr<CadenzorProcessor> processor; // the one that made the master
};

using ProcessorFactory = std::function<std::unique_ptr<CadenzorProcessor>()>;

/** The part of the work that needs a song that can be listened to; fails with a clear
    message before anything is written. */
void checkListenable (const juce::File& file, const SongSource& song, const FileAnalysis& before);

/** The listening pass refines its gain on the stretch it heard (GainRefinement), as the
    plug-in's button does, but the rest of the song may be louder or quieter than that stretch.
    So the whole master is measured, and the gain corrected and the song rendered again until
    its loud part sits on the target: each pass starts from a fresh
    processor with the same settings, so the fit and the guard behave exactly as in the first.
    Every pass is written to a temporary file beside `outFile` and measured as it is made; the
    closest one takes `outFile`'s place at the end, so no pass is held in memory, and the song
    is read from `song` a block at a time; `before` is its analysis. In a song much longer than
    the stretch the pass listens to, each correction is first tried on that stretch alone, which
    costs a fraction of a pass, so most songs need a single pass. The first pass records what
    the tone stages make into a scratch file beside `outFile`, unless the song is too long for
    that to pay, and the later passes play it back instead of running those stages again. */
MasterRun masterUntilOnTarget (const ProcessorFactory& makeProcessor, SongSource& song, const FileAnalysis& before, const MasterSettings& settings, const juce::File& outFile, std::ostream& err);
} // namespace cadenzor
