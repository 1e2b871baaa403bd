#include "StatePersistence.h"

#include <cmath>

namespace cadenzor
{
juce::String ViewSettingsText::get() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return text;
}

void ViewSettingsText::set (const juce::String& newText)
{
    const std::lock_guard<std::mutex> guard (lock);
    text = newText;
}

void writeState (juce::AudioProcessorValueTreeState& parameters, const juce::String& uiState, juce::MemoryBlock& destination)
{
    auto state = parameters.copyState();
    if (! state.isValid())
        return;

    state.setProperty (uiStateAttribute, uiState, nullptr);
    if (auto xml = state.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, destination);
}

namespace
{
    /** Whether the text of a blob, up to its first zero byte or its end, is well-formed UTF-8. The
        framework's string and XML readers trust the lead byte of a sequence and step over whatever
        follows, so a sequence cut off by the end of the blob would have them read past it. */
    bool hasWellFormedText (const void* data, int sizeInBytes)
    {
        constexpr juce::uint32 xmlBlobMagic = 0x21324356; // the framework's "VC2!"
        constexpr int headerSize = 8;
        if (sizeInBytes <= headerSize || juce::ByteOrder::littleEndianInt (data) != xmlBlobMagic)
            return true; // the framework rejects such a blob before it reads any text

        const auto declared = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
        const auto length = (size_t) juce::jmax (0, juce::jmin (sizeInBytes - headerSize, declared));
        const auto* text = static_cast<const unsigned char*> (data) + headerSize;

        for (size_t i = 0; i < length;)
        {
            const auto lead = text[i];
            if (lead == 0)
                return true;

            const auto extra = lead < 0x80 ? 0u : lead >= 0xc2 && lead <= 0xdf ? 1u
                                              : lead >= 0xe0 && lead <= 0xef   ? 2u
                                              : lead >= 0xf0 && lead <= 0xf4   ? 3u
                                                                               : 4u;
            if (extra == 4u || i + extra >= length)
                return false;
            for (size_t k = 1; k <= extra; ++k)
                if ((text[i + k] & 0xc0) != 0x80)
                    return false;
            i += extra + 1;
        }
        return true;
    }
} // namespace

bool readState (juce::AudioProcessorValueTreeState& parameters, juce::String& uiState, const void* data, int sizeInBytes)
{
    if (! hasWellFormedText (data, sizeInBytes))
        return false;

    // The framework's reader checks the magic number and the length field and cuts an
    // over-long length to the data it was given.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr)
        return false;

    auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.hasType (stateType))
        return false;

    // "nan" or "inf" would pass the parameters' range limits untouched and reach the chain: such
    // a value is dropped like any other damage, and the parameter falls back to its default.
    for (auto child : tree)
        if (child.hasProperty ("value") && ! std::isfinite ((double) child.getProperty ("value")))
            child.removeProperty ("value", nullptr);

    uiState = tree.getProperty (uiStateAttribute).toString();
    parameters.replaceState (tree);
    return true;
}
} // namespace cadenzor
