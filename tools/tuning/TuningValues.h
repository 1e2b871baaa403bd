#pragma once

#include <array>

/** The product's voicing in readable form: the one place to change it. The build masks these
    into the plug-in (GenerateTuningData); the plug-in itself never includes this header. */
namespace cadenzor::tuning::values
{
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

// Long-term balance of well-judged modern masters (0 dB at 630 Hz): the tilt the listening pass fits a mix towards.
inline constexpr std::array<double, 31> fitTargetSpectrum {
    -9.283, -0.081, 2.635, 18.051, 25.71, 27.904, 25.727, 21.058, 18.771, 14.192, 11.641, 8.415, 4.724, 2.19, 1.737, 0.0,
    -0.764, -0.322, -1.767, -2.549, -4.42, -6.703, -8.431, -9.552, -9.995, -10.068, -11.383, -11.959, -14.197, -21.169, -32.416
};

// -8 LUFS: club level, dense and loud for big systems where the DJ's fader sets playback.
inline constexpr double targetLevelClub = -8.0;
// -9.4 LUFS: the signature level, loud but with room for transients.
inline constexpr double targetLevelSignature = -9.4;
// -14 LUFS: where the big streaming services normalise, so the master is not turned down on arrival.
inline constexpr double targetLevelStreaming = -14.0;
// -9.4 LUFS: a fitted gain aims at the signature level, so the listening pass and the target agree.
inline constexpr double fitLevelDb = -9.4;
// +0.2 dB: glue, clipper and limiter take a little off the loud parts after the gain; on six
// full-mix songs, mastered with the listening pass, this put the loudest 3 s within 0.3 dB of
// every target (it was 0.15 dB short on average without it).
inline constexpr double fitOffsetDb = 0.2;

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
} // namespace cadenzor::tuning::values
