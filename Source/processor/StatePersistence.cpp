#include "StatePersistence.h"

namespace cadenzor
{
void writeState (juce::AudioProcessorValueTreeState& parameters, const juce::String& uiState,
                 juce::MemoryBlock& destination)
{
    auto state = parameters.copyState();
    if (! state.isValid())
        return;

    state.setProperty (uiStateAttribute, uiState, nullptr);
    if (auto xml = state.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, destination);
}

bool readState (juce::AudioProcessorValueTreeState& parameters, juce::String& uiState,
                const void* data, int sizeInBytes)
{
    // The framework's reader checks the magic number and the length field and cuts an
    // over-long length to the data it was given.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr)
        return false;

    auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.hasType (stateType))
        return false;

    uiState = tree.getProperty (uiStateAttribute).toString();
    parameters.replaceState (tree);
    return true;
}
} // namespace cadenzor
