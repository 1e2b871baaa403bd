#pragma once

#include <juce_core/juce_core.h>

namespace cadenzor::test
{
/** A folder name in the temp directory that no other test process can pick too.

    ctest runs test processes side by side; a name chosen by "does it exist yet?"
    lets two of them land in the same folder and delete each other's files.
*/
inline juce::File uniqueTempFolder (const juce::String& stem)
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (stem + "-" + juce::Uuid().toString());
}
} // namespace cadenzor::test
