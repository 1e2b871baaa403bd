#pragma once

#include <array>

/** The product's voicing in readable form: the one place to change it. The build masks these
    into the plug-in (GenerateTuningData); the plug-in itself never includes this header. */
namespace cadenzor::tuning::values
{
// The tables read as the grids they are.
// clang-format off
// ISO third-octave centres, 20 Hz to 20 kHz: the grid engineers read analysers and graphic EQs in.
inline constexpr std::array<double, 31> bandCentreHz {
    20.0, 25.0, 31.5, 40.0, 50.0, 63.0, 80.0, 100.0, 125.0, 160.0, 200.0, 250.0, 315.0, 400.0, 500.0, 630.0,
    800.0, 1000.0, 1250.0, 1600.0, 2000.0, 2500.0, 3150.0, 4000.0, 5000.0, 6300.0, 8000.0, 10000.0, 12500.0,
    16000.0, 20000.0
};

// Weight at 40-50 Hz, a shallow scoop where 300-400 Hz boxiness lives, 1 kHz untouched, air above 10 kHz.
inline constexpr std::array<double, 31> signatureCurve {
    1.0, 1.4, 1.8, 2.0, 2.0, 1.8, 1.4, 1.0, 0.5, 0.1, -0.3, -0.6, -0.8, -0.8, -0.6, -0.4,
    -0.2, 0.0, 0.1, 0.2, 0.3, 0.5, 0.7, 0.8, 0.8, 0.9, 1.2, 1.6, 2.0, 2.2, 2.0
};

// The long-term balance of a well-balanced master as the listening tap hears it, in the pass's
// own measure (mean FFT bin power per band, on which pink noise falls 3 dB per octave; 0 dB at
// 630 Hz). Straight segments in log frequency fitted to the median spectrum of 17 released game
// soundtracks (electronic, rock, industrial, ambient; the loud 30 s the pass hears), held so that
// what the fit compares (40-100 Hz, 6.3-12.5 kHz, and 2-5 kHz against 125-315 Hz) sits at that
// median. In band power that is a bass peak 9 dB over 630 Hz at 80 Hz, rolling off below it,
// 3 dB per octave down to 630 Hz, 1.3 to 6.3 kHz, 3.6 to 16 kHz and 9 above: near pink through
// the mids with some bass weight and a faster fall at the top, as commercial music measures.
// The smoothed signatureCurve is added on top because the tap hears the song through it; without
// it a balanced song would get half the signature's lift taken back. Fit again when it changes.
inline constexpr std::array<double, 31> fitTargetSpectrum {
    12.0, 13.5, 15.4, 17.2, 18.7, 19.3, 19.9, 17.5, 15.1, 12.5, 10.2, 7.9, 5.7, 3.6, 1.8, 0.0,
    -1.3, -2.5, -3.7, -5.1, -6.4, -7.6, -8.8, -10.2, -11.5, -12.8, -14.8, -16.6, -18.4, -20.6, -24.5
};

// -8 LUFS: club level, dense and loud for big systems where the DJ's fader sets playback.
inline constexpr double targetLevelClub = -8.0;
// -9.4 LUFS: the signature level, loud but with room for transients.
inline constexpr double targetLevelSignature = -9.4;
// -14 LUFS: where the big streaming services normalise, so the master is not turned down on arrival.
inline constexpr double targetLevelStreaming = -14.0;
// -9.4 LUFS: a fitted gain aims at the signature level, so the listening pass and the target agree.
inline constexpr double fitLevelDb = -9.4;
// +1.0 dB: glue, multiband, clipper and limiter take loudness off the loud part after the gain.
// One listening pass over 17 full-mix songs (nexuiz-music, every target, both ceilings) left
// the loud part of the master (95th percentile of its short-term loudness) a median 0.7 LU
// under the target with +0.2 here; bass-heavy songs lose far more (up to 4 LU), which only
// measuring the master can correct (the command-line tool does).
inline constexpr double fitOffsetDb = 1.0;

// 0 dB: the dynamics reference sits at the target level, so dynamics follow the loudness choice.
inline constexpr double dynamicsOffsetDb = 0.0;
// +2 dB: the glue only grabs the peaks of the loud passages, not the body of the mix.
inline constexpr double glueThresholdOffsetDb = 2.0;
// 2:1: bus-glue territory, holds the mix together without audible pumping.
inline constexpr double glueRatioFull = 2.0;
// 10 ms: lets kick and snare attacks through before the glue clamps down.
inline constexpr double glueAttackSeconds = 0.010;
// 150 ms: recovers between beats at usual tempos, so the glue breathes with the groove.
inline constexpr double glueReleaseSeconds = 0.150;
// 5 ms: a detector slow enough not to ride single bass cycles, fast enough to see a drum hit.
inline constexpr double glueDetectorSeconds = 0.005;
// 0.8: audible low-order harmonics on a full mix, short of obvious distortion.
inline constexpr double warmthDriveFull = 0.8;

// -0.5 dBFS: half a dB under full scale on sample peaks, loud and clear of converters' clip lights.
inline constexpr double ceilingExactDb = -0.5;
// -1 dBTP is the usual delivery ceiling, so lossy encoding does not push inter-sample peaks over.
// The limiter holds -1.25 on its own 4x detector: delivery meters interpolate differently and
// read bright, clipped material up to about 0.2 dB higher (libebur128 on the tests' synthetic
// mix), and the promise is kept on their reading, not ours.
inline constexpr double ceilingSafeDb = -1.25;
// 1.5 dB: clipping that shaves transient tips inaudibly before the limiter has to work.
inline constexpr double clipDepthDb = 1.5;
// clang-format on
} // namespace cadenzor::tuning::values
