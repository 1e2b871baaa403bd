#pragma once

namespace cadenzor::hosttest
{
/** Installs an X error handler that logs and carries on, as Linux hosts do (GDK installs one, and
    so does every JUCE application). Without it Xlib ends the process on the first error, and a
    plug-in under a bare Xvfb, with no window manager, asks for window-manager atoms that do not
    exist there. */
void trapXErrors();
} // namespace cadenzor::hosttest
