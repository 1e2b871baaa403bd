#pragma once

namespace cadenzor
{
/** Keeps the system's web view libraries mapped until the process ends. Call before the first
    web view is created; later calls do nothing. */
void keepWebViewLibrariesLoaded();
} // namespace cadenzor
