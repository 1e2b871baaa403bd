#include "XErrorTrap.h"

#include <X11/Xlib.h>

#include <cstdio>

namespace
{
int logXError (Display* display, XErrorEvent* event)
{
    char text[256] {};
    XGetErrorText (display, event->error_code, text, (int) sizeof (text));
    std::fprintf (stderr, "X error trapped: %s (request %d)\n", text, (int) event->request_code);
    return 0;
}
} // namespace

namespace cadenzor::hosttest
{
void trapXErrors()
{
    XSetErrorHandler (logXError);
}
} // namespace cadenzor::hosttest
