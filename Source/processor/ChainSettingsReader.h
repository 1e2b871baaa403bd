#pragma once

#include "Parameters.h"
#include "chain/ChainSettings.h"

namespace cadenzor
{
/** The block's snapshot, from the tree's raw values, each read into its field as the parameter
    table says: switches on above 0.5, choices truncated, percentages as fractions where asked. */
ChainSettings readChainSettings (const RawParameterValues& raw) noexcept;
MonitorFlags readMonitorFlags (const RawParameterValues& raw) noexcept;
} // namespace cadenzor
