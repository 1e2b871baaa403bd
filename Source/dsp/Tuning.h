#pragma once

#include <array>

/** The product's voicing: levels, ceilings, curves and stage constants. The readable values live
    in tools/tuning/TuningValues.h; the build masks them into a generated TuningData.cpp and they
    are unmasked by its dynamic initialisation while the plug-in loads; read-only afterwards.
    Static initialisation order across translation units is unspecified, so never read these
    from another translation unit's static initialiser: read them from prepareToPlay on. */
namespace cadenzor::tuning
{
/** Third-octave band centres, ascending, in Hz. */
extern const std::array<double, 31> bandCentreHz;
/** The signature tone curve, dB per band. */
extern const std::array<double, 31> signatureCurve;
/** The tonal shape the listening pass fits towards, dB per band. */
extern const std::array<double, 31> fitTargetSpectrum;

extern const double targetLevelClub;      // LUFS
extern const double targetLevelSignature; // LUFS
extern const double targetLevelStreaming; // LUFS
extern const double fitLevelDb;           // LUFS, with fitOffsetDb the level a fitted gain aims at
extern const double fitOffsetDb;          // dB

extern const double dynamicsOffsetDb;      // dB added to the target level for the dynamics reference
extern const double glueThresholdOffsetDb; // dB relative to the dynamics reference
extern const double glueRatioFull;         // ratio at "My Sound" 100 % with neutral trims
extern const double glueAttackSeconds;
extern const double glueReleaseSeconds;
extern const double glueDetectorSeconds;
extern const double warmthDriveFull; // saturator drive at "My Sound" 100 %, warmth trim 0

extern const double ceilingExactDb; // dBFS, sample peaks
extern const double ceilingSafeDb;  // dBTP
extern const double clipDepthDb;    // clip threshold below the ceiling at clip character 0
} // namespace cadenzor::tuning
