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
// 630 Hz). It is the median of two kinds of released music, the loud 30 s the pass hears of 17
// electronic, rock and industrial soundtracks (nexuiz-music) and 26 orchestral, world, ambient,
// rock and chiptune ones (hedgewars-data), smoothed, and held so that what the fit compares
// (40-100 Hz, 6.3-12.5 kHz, and 2-5 kHz against 125-315 Hz, each against 315 Hz-1.25 kHz) sits
// at the median of all 43 songs: +15.4, -21.9 and -20.6 dB. That is a fall of about 5.8 dB per
// octave from 125 Hz to 12.5 kHz, near the "around 5 dB per octave" measured on commercial releases
// of 1950-2010 (Pestana et al., AES Convention 135, 2013), with a bass shelf 17 dB over 630 Hz
// at 63-80 Hz rolling off below 40 Hz. The two kinds differ most at the top: the median
// nexuiz song lies 3 dB brighter there and the median hedgewars song 3 dB darker.
// The smoothed signatureCurve is added on top because the tap hears the song through it; without
// it a balanced song would get half the signature's lift taken back. Fit again when it changes.
inline constexpr std::array<double, 31> fitTargetSpectrum {
    4.7, 7.3, 10.9, 14.7, 17.5, 18.9, 18.7, 17.0, 14.3, 11.5, 9.0, 6.8, 4.8, 3.0, 1.5, 0.0,
    -1.5, -3.1, -4.5, -5.7, -7.0, -8.4, -10.2, -12.4, -14.8, -17.2, -19.1, -20.9, -23.1, -26.0, -29.1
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
