#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <optional>

namespace cadenzor
{
/** The compiled-in page and fonts, served to the web view by file name. Folders in the path and
    anything after a "?" are ignored; "/" and "" mean the page. Names match exactly, case
    included. Reads only constant data, so any thread may call it. */
std::optional<juce::WebBrowserComponent::Resource> serveResource (const juce::String& path);

/** The MIME type for a file name, by its extension (case ignored); octet-stream when unknown. */
juce::String mimeTypeForFileName (const juce::String& fileName);
} // namespace cadenzor
