#include "Tuning.h"

namespace cadenzor::tuning
{
const std::array<double, 31> bandCentreHz {
    20.0, 25.0, 31.5, 40.0, 50.0, 63.0, 80.0, 100.0, 125.0, 160.0, 200.0, 250.0, 315.0, 400.0, 500.0, 630.0,
    800.0, 1000.0, 1250.0, 1600.0, 2000.0, 2500.0, 3150.0, 4000.0, 5000.0, 6300.0, 8000.0, 10000.0, 12500.0,
    16000.0, 20000.0
};

const std::array<double, 31> signatureCurve {
    1.0, 1.4, 1.8, 2.0, 2.0, 1.8, 1.4, 1.0, 0.5, 0.1, -0.3, -0.6, -0.8, -0.8, -0.6, -0.4,
    -0.2, 0.0, 0.1, 0.2, 0.3, 0.5, 0.7, 0.8, 0.8, 0.9, 1.2, 1.6, 2.0, 2.2, 2.0
};

const std::array<double, 31> fitTargetSpectrum {
    -9.283, -0.081, 2.635, 18.051, 25.71, 27.904, 25.727, 21.058, 18.771, 14.192, 11.641, 8.415, 4.724, 2.19, 1.737, 0.0,
    -0.764, -0.322, -1.767, -2.549, -4.42, -6.703, -8.431, -9.552, -9.995, -10.068, -11.383, -11.959, -14.197, -21.169, -32.416
};

const double targetLevelClub = -8.0;
const double targetLevelSignature = -9.4;
const double targetLevelStreaming = -14.0;
const double fitLevelDb = -9.4;
const double fitOffsetDb = 0.0;

const double dynamicsOffsetDb = 0.0;
const double glueThresholdOffsetDb = 2.0;
const double glueRatioFull = 2.0;
const double glueAttackSeconds = 0.010;
const double glueReleaseSeconds = 0.150;
const double glueDetectorSeconds = 0.005;
const double warmthDriveFull = 0.8;

const double ceilingExactDb = -0.5;
const double ceilingSafeDb = -1.0;
const double clipDepthDb = 1.5;
} // namespace cadenzor::tuning
