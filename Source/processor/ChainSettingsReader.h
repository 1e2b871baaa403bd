#pragma once

#include "Parameters.h"
#include "chain/ChainSettings.h"

namespace cadenzor
{
/** The block's snapshot, from the tree's raw values: switches are on above 0.5, choices truncate,
    percentages become fractions. */
ChainSettings readChainSettings (const RawParameterValues& raw) noexcept;
MonitorFlags readMonitorFlags (const RawParameterValues& raw) noexcept;
} // namespace cadenzor
