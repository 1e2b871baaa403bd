#include "ParameterSync.h"

#include "processor/Parameters.h"

#include <limits>

namespace cadenzor
{
namespace
{
    /** The value as a float the parameter's range can limit: JSON may spell numbers beyond any
        float, and a value that is not a number counts as 0, like a missing one. */
    float toLimitableFloat (double value) noexcept
    {
        if (! std::isfinite (value))
            return 0.0f;
        constexpr auto largest = (double) std::numeric_limits<float>::max();
        return (float) juce::jlimit (-largest, largest, value);
    }
} // namespace

ParameterSync::ParameterSync (juce::AudioProcessorValueTreeState& tree)
    : parameters (tree)
{
}

float ParameterSync::currentValue (const juce::String& id) const
{
    const auto* raw = parameters.getRawParameterValue (id);
    return raw != nullptr ? raw->load() : 0.0f;
}

juce::var ParameterSync::makeParameterObject (bool forceAll)
{
    juce::DynamicObject::Ptr object;

    for (const auto* idText : parameterIds)
    {
        const juce::String id (idText);
        const auto value = currentValue (id);

        if (! forceAll)
        {
            const auto last = lastSentValues.find (id);
            if (last != lastSentValues.end() && std::abs (last->second - value) <= echoTolerance)
                continue;

            // While the page moves a parameter, its value is not echoed back to it, then or later.
            if (isGestureOpen (id))
            {
                lastSentValues[id] = value;
                continue;
            }
        }

        if (object == nullptr)
            object = new juce::DynamicObject();
        object->setProperty (id, (double) value);
        lastSentValues[id] = value;
    }

    return object != nullptr ? juce::var (object.get()) : juce::var();
}

void ParameterSync::beginGesture (const juce::String& id)
{
    auto* parameter = parameters.getParameter (id);
    if (parameter == nullptr)
        return;

    if (openGestures.insert (id).second)
        parameter->beginChangeGesture();
}

void ParameterSync::endGesture (const juce::String& id)
{
    auto* parameter = parameters.getParameter (id);
    if (parameter == nullptr)
        return;

    if (openGestures.erase (id) > 0)
        parameter->endChangeGesture();
}

void ParameterSync::setFromPage (const juce::String& id, double value)
{
    auto* parameter = parameters.getParameter (id);
    if (parameter == nullptr)
        return;

    const auto ownGesture = ! isGestureOpen (id);
    if (ownGesture)
        parameter->beginChangeGesture();

    parameter->setValueNotifyingHost (parameter->convertTo0to1 (toLimitableFloat (value)));

    if (ownGesture)
        parameter->endChangeGesture();

    // The page knows this value already: the next frame must not send it back.
    lastSentValues[id] = currentValue (id);
}

void ParameterSync::endOpenGestures()
{
    for (const auto& id : openGestures)
        if (auto* parameter = parameters.getParameter (id))
            parameter->endChangeGesture();
    openGestures.clear();
}
} // namespace cadenzor
