#pragma once

#include <array>

namespace cadenzor::tuning
{
/** Third-octave band centres (ISO 266 nominal), 20 Hz to 20 kHz. */
inline constexpr std::array<double, 31> bandCentreHz {
    20.0, 25.0, 31.5, 40.0, 50.0, 63.0, 80.0, 100.0, 125.0, 160.0, 200.0, 250.0, 315.0, 400.0, 500.0, 630.0,
    800.0, 1000.0, 1250.0, 1600.0, 2000.0, 2500.0, 3150.0, 4000.0, 5000.0, 6300.0, 8000.0, 10000.0, 12500.0,
    16000.0, 20000.0
};

/** The signature tone curve in dB per band: a gentle lift under 100 Hz, a small scoop in the
    low mids where mixes get boxy, and an open top end. */
inline constexpr std::array<double, 31> signatureCurve {
    1.0, 1.4, 1.8, 2.0, 2.0, 1.8, 1.4, 1.0, 0.5, 0.1, -0.3, -0.6, -0.8, -0.8, -0.6, -0.4,
    -0.2, 0.0, 0.1, 0.2, 0.3, 0.5, 0.7, 0.8, 0.8, 0.9, 1.2, 1.6, 2.0, 2.2, 2.0
};

inline constexpr double targetLevelClub = -8.0;        // LUFS
inline constexpr double targetLevelSignature = -9.4;   // LUFS
inline constexpr double targetLevelStreaming = -14.0;  // LUFS
} // namespace cadenzor::tuning
