#include "StatePersistence.h"

#include <algorithm>
#include <cmath>
#include <optional>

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

namespace
{
    constexpr const char* lowAttribute = "low";
    constexpr const char* highAttribute = "high";
    constexpr const char* tiltAttribute = "tilt";
    constexpr const char* guardAttribute = "guard";

    /** Beyond what the guard can be left at: below the floor of the meter it reads (-120.7
        LUFS), or above the loudness of anything but a broken signal. */
    constexpr double quietestGuardLufs = -130.0;
    constexpr double loudestGuardLufs = 30.0;

    /** The number the whole text spells, or nothing for text that is not a number through and
        through (the framework would read "2x" as 2 and "x" as 0). */
    std::optional<double> parseNumber (const juce::String& text)
    {
        const auto trimmed = text.trim();
        auto end = trimmed.getCharPointer();
        const auto value = juce::CharacterFunctions::readDoubleValue (end);
        if (trimmed.isEmpty() || ! end.isEmpty())
            return {};
        return value;
    }

    /** Text that reads back as exactly `value`: the framework's short form where it does, else
        all seventeen significant digits. A fitted value a rounding away would be heard: the
        reopened project would no longer render the same samples. */
    juce::String exactText (double value)
    {
        const auto usual = juce::var (value).toString();
        const auto readBack = parseNumber (usual);
        return readBack && juce::exactlyEqual (*readBack, value) ? usual : juce::String (value, 16, true);
    }

    juce::ValueTree makeFitElement (const ListeningFit& fit)
    {
        juce::ValueTree element (fitElement);
        element.setProperty (lowAttribute, exactText (fit.tone.lowDb), nullptr);
        element.setProperty (highAttribute, exactText (fit.tone.highDb), nullptr);
        element.setProperty (tiltAttribute, exactText (fit.tone.tiltDb), nullptr);
        if (fit.guardWatching)
            element.setProperty (guardAttribute, exactText (fit.guardReferenceLufs), nullptr);
        return element;
    }

    /** A finite number held within [lowest, highest], or nothing for a missing, unreadable or
        non-finite value. */
    std::optional<double> readNumber (const juce::ValueTree& element, const char* name, double lowest, double highest)
    {
        const auto value = parseNumber (element.getProperty (name).toString());
        if (! value || ! std::isfinite (*value))
            return {};
        return std::clamp (*value, lowest, highest);
    }

    ListeningFit readFitElement (const juce::ValueTree& element)
    {
        ListeningFit fit;
        if (! element.isValid())
            return fit;

        constexpr auto shelf = FittedTone::shelfLimitDb;
        constexpr auto tilt = FittedTone::tiltLimitDb;
        fit.tone.lowDb = readNumber (element, lowAttribute, -shelf, shelf).value_or (0.0);
        fit.tone.highDb = readNumber (element, highAttribute, -shelf, shelf).value_or (0.0);
        fit.tone.tiltDb = readNumber (element, tiltAttribute, -tilt, tilt).value_or (0.0);
        if (const auto guard = readNumber (element, guardAttribute, quietestGuardLufs, loudestGuardLufs))
        {
            fit.guardWatching = true;
            fit.guardReferenceLufs = *guard;
        }
        return fit;
    }
} // namespace

void writeState (juce::AudioProcessorValueTreeState& parameters, const StateExtras& extras, juce::MemoryBlock& destination)
{
    auto state = parameters.copyState();
    if (! state.isValid())
        return;

    state.setProperty (uiStateAttribute, extras.uiState, nullptr);
    if (extras.fit != ListeningFit {})
        state.appendChild (makeFitElement (extras.fit), nullptr);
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

bool readState (juce::AudioProcessorValueTreeState& parameters, StateExtras& extras, const void* data, int sizeInBytes)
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

    // The fit is handed to the chain, not kept in the parameters' tree, where the next save
    // would find it beside the fit of the day.
    extras.fit = readFitElement (tree.getChildWithName (fitElement));
    for (auto fit = tree.getChildWithName (fitElement); fit.isValid(); fit = tree.getChildWithName (fitElement))
        tree.removeChild (fit, nullptr);

    extras.uiState = tree.getProperty (uiStateAttribute).toString();
    parameters.replaceState (tree);
    return true;
}
} // namespace cadenzor
