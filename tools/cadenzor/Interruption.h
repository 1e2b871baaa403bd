#pragma once

namespace cadenzor
{
/** From here on, SIGINT, SIGTERM, SIGHUP and SIGPIPE end the tool cleanly: every scratch file
    is deleted (`ScratchFile`), every output that was not finished is left as it was, and the
    process ends by the same signal, so a shell reports 128 + the signal (130 for Ctrl-C, 143 for
    a scheduler's SIGTERM) and a script looping over songs stops as it would for any tool. A
    signal the tool was started with ignored (`nohup`, a background job's SIGINT) stays ignored.
    For `main` alone, once, before any command runs. */
void endCleanlyOnSignals();
} // namespace cadenzor
