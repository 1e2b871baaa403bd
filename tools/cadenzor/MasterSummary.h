#pragma once

#include "MasteringLoop.h"

#include <ostream>

namespace cadenzor
{
/** The before/after table `master` and `demo` end with. */
void printMasterTable (std::ostream& out, const MasterRun& run, float match);
} // namespace cadenzor
