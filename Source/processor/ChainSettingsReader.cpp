#include "ChainSettingsReader.h"

namespace cadenzor
{
namespace
{
    bool isOn (float raw) noexcept { return raw > 0.5f; }
    int toIndex (float raw) noexcept { return (int) raw; } // truncates toward zero
} // namespace

ChainSettings readChainSettings (const RawParameterValues& raw) noexcept
{
    using P = ParamIndex;
    auto value = [&raw] (P index)
    { return (double) raw.get (index); };

    ChainSettings s;
    s.amount = value (P::amount) / 100.0;
    s.loudness = value (P::loudness);
    s.lowEnd = value (P::lowEnd);
    s.width = value (P::width);
    s.air = value (P::air);
    s.tW = value (P::tW);
    s.tA = value (P::tA);
    s.tC = value (P::tC);
    s.tG = value (P::tG);
    s.tO = value (P::tO);
    s.warmOn = isOn (raw.get (P::warmOn));
    s.airOn = isOn (raw.get (P::airOn));
    s.mbOn = isOn (raw.get (P::mbOn));
    s.glueOn = isOn (raw.get (P::glueOn));
    s.outOn = isOn (raw.get (P::outOn));
    s.target = toIndex (raw.get (P::target));
    s.ceilMode = isOn (raw.get (P::ceilMode));
    s.dither = isOn (raw.get (P::dither));
    s.clip = value (P::clip);
    s.tilt = value (P::tilt);
    s.presence = value (P::presence);
    s.match = value (P::match) / 100.0;
    s.punch = value (P::punch) / 100.0;
    s.tguard = value (P::tguard) / 100.0;
    s.monoBelow = value (P::monoBelow);
    s.autoGain = value (P::autoGain);
    return s;
}

MonitorFlags readMonitorFlags (const RawParameterValues& raw) noexcept
{
    using P = ParamIndex;
    MonitorFlags m;
    m.abIsB = isOn (raw.get (P::ab));
    m.levelMatched = isOn (raw.get (P::lm));
    m.delta = isOn (raw.get (P::delta));
    m.check = toIndex (raw.get (P::check));
    m.referenceOn = isOn (raw.get (P::ref));
    return m;
}
} // namespace cadenzor
