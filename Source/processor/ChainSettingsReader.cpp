#include "ChainSettingsReader.h"

namespace cadenzor
{
namespace
{
    template <typename Record>
    Record read (const RawParameterValues& raw) noexcept
    {
        Record record;
        for (size_t i = 0; i < parameterTable.size(); ++i)
            readInto (record, parameterTable[i], raw.get (i));
        return record;
    }
} // namespace

ChainSettings readChainSettings (const RawParameterValues& raw) noexcept { return read<ChainSettings> (raw); }

MonitorFlags readMonitorFlags (const RawParameterValues& raw) noexcept { return read<MonitorFlags> (raw); }
} // namespace cadenzor
