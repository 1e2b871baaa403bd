#pragma once

namespace cadenzor
{
/** The meter readings the audio thread hands the editor once per block. Field names are the
    keys of the page's "live" object. */
struct LiveValues
{
    double inLufs = -70.0;
    double lufs = -70.0;
    double lufsM = -70.0;
    double tp = -100.0;
    double punch = 0.0;
    double glue = 0.0;
    double mbLo = 0.0;
    double mbHi = 0.0;
    double clip = 0.0;
    double side = -40.0;
    double low = 0.0;
    double high = 0.0;
    int listen = 0;
    double pct = 0.0;
    bool louder = false;
};

/** The twelve measured values, worked out at the end of every block. */
struct BlockValues
{
    double inLufs = -70.0, lufs = -70.0, lufsM = -70.0, tp = -100.0, punch = 0.0, glue = 0.0;
    double mbLo = 0.0, mbHi = 0.0, clip = 0.0, side = -40.0, low = 0.0, high = 0.0;
};
} // namespace cadenzor
