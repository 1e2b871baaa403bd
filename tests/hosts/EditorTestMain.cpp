#include "XErrorTrap.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstring>

// The web view's engine runs in a child process that starts this same program again with this
// argument; JUCE provides the child's entry point.
extern "C" int juce_gtkWebkitMain (int argc, const char* const* argv);

namespace
{
juce::JUCEApplicationBase* noApplication() { return nullptr; }
} // namespace

int main (int argc, char** argv)
{
    if (argc >= 2 && std::strcmp (argv[1], "--juce-gtkwebkitfork-child") == 0)
        return juce_gtkWebkitMain (argc, argv);

    // Marks the program as an application rather than a plug-in, so the web view restarts this
    // executable for its engine instead of loading it as a shared library.
    juce::JUCEApplicationBase::createInstance = &noApplication;

    ::testing::InitGoogleTest (&argc, argv);
    cadenzor::hosttest::trapXErrors();
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return RUN_ALL_TESTS();
}
