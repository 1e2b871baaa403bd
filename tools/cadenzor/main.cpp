#include "Commands.h"
#include "Interruption.h"

#include <juce_events/juce_events.h>

#include <iostream>
#include <malloc.h>

int main (int argc, char* argv[])
{
    cadenzor::endCleanlyOnSignals();

    // The command prepares its processors once and then streams, so memory it frees is soon
    // wanted again. Left to itself, glibc hands large blocks straight back to the system, and
    // they come back as fresh pages, each a page fault when first written: in a virtual machine
    // those faults cost more than the sums the memory is for. Keep freed memory in the process.
    constexpr int keepFreedMemory = 256 << 20;
    mallopt (M_MMAP_THRESHOLD, keepFreedMemory);
    mallopt (M_TRIM_THRESHOLD, keepFreedMemory);

    // The processor owns a message-thread timer, so a message manager must exist.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    return cadenzor::runCommand (args, std::cout, std::cerr);
}
