#pragma once

#include "editor/EditorLayout.h"
#include "editor/PageConnection.h"
#include "processor/CadenzorProcessor.h"
#include "processor/Parameters.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// libFuzzer's entry points.
extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

namespace cadenzor::fuzz
{
/** A finding the sanitizers would not report by themselves: say which rule broke and stop, so
    libFuzzer keeps the input. */
inline void require (bool condition, const char* rule)
{
    if (! condition)
    {
        std::fprintf (stderr, "Broken rule: %s\n", rule);
        std::abort();
    }
}

/** Whether bytes are well-formed UTF-8 without a zero byte: text as the web bridge delivers it.
    The framework's strings trust lead bytes, so anything else would only find faults in the
    harness's own conversion. */
inline bool isBridgeText (const std::uint8_t* data, std::size_t size)
{
    for (std::size_t i = 0; i < size;)
    {
        const auto lead = data[i];
        if (lead == 0)
            return false;
        const std::size_t extra = lead < 0x80 ? 0 : lead >= 0xc2 && lead <= 0xdf ? 1
                                                : lead >= 0xe0 && lead <= 0xef   ? 2
                                                : lead >= 0xf0 && lead <= 0xf4   ? 3
                                                                                 : 4;
        if (extra == 4 || i + extra >= size)
            return false;
        for (std::size_t k = 1; k <= extra; ++k)
            if ((data[i + k] & 0xc0) != 0x80)
                return false;
        i += extra + 1;
    }
    return true;
}

/** Every parameter holds a finite value inside its range. */
inline void requireSaneParameters (CadenzorProcessor& processor)
{
    for (const auto* id : parameterIds)
    {
        auto* parameter = processor.parameters.getParameter (id);
        require (parameter != nullptr, "every parameter exists");
        const auto value = processor.parameters.getRawParameterValue (id)->load();
        const auto& range = parameter->getNormalisableRange();
        require (std::isfinite (value) && value >= range.start && value <= range.end, "every parameter is finite and in range");
    }
}

/** Every number in a message to the page is finite: JSON has no spelling for anything else. */
inline void requireFiniteNumbers (const juce::var& value)
{
    if (value.isDouble())
        require (std::isfinite ((double) value), "every number sent to the page is finite");
    if (auto* array = value.getArray())
        for (const auto& element : *array)
            requireFiniteNumbers (element);
    if (auto* object = value.getDynamicObject())
        for (const auto& property : object->getProperties())
            requireFiniteNumbers (property.value);
}

/** The window as the page's messages see it; checks every message and every size. */
struct CheckingConnection : PageConnection
{
    int width = layout::defaultWidth;
    int messages = 0;

    void sendToPage (const juce::var& message) override
    {
        requireFiniteNumbers (message);
        require (message["type"].isString(), "every message to the page has a type");
        ++messages;
    }

    int getWindowWidth() const override { return width; }

    void resizeWindow (int w, int h) override
    {
        require (w >= layout::minimumWidth && w <= layout::maximumWidth, "the window width stays within its limits");
        require (h == layout::heightForWidth (w) && h >= layout::minimumHeight && h <= layout::maximumHeight, "the window height follows the width");
        width = w;
    }

    void chooseReferenceFile() override {}
};
} // namespace cadenzor::fuzz
