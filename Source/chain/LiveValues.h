#pragma once

namespace cadenzor
{
/** What the chain measured in one block, as the editor shows it. Field names are the keys of the
    page's "live" object. */
struct LiveValues
{
    double inLufs = -70.0; // input, short-term
    double lufs = -70.0;   // master, short-term
    double lufsM = -70.0;  // master, momentary
    double tp = -100.0;    // master's highest true peak, dBTP
    double punch = 0.0;
    double glue = 0.0; // lowest glue gain, dB
    double mbLo = 0.0; // lowest low-band gain, dB
    double mbHi = 0.0; // lowest high-band gain, dB
    double clip = 0.0; // how far over the ceiling the clipper reached, dB
    double side = -40.0;
    double low = 0.0;
    double high = 0.0;
    int listen = 0;      // the listening pass's state
    double pct = 0.0;    // and its progress
    bool louder = false; // the loudness guard lowered the fitted gain
};
} // namespace cadenzor
