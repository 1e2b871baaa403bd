#include "ResourceProvider.h"

#include <BinaryData.h>

namespace cadenzor
{
juce::String mimeTypeForFileName (const juce::String& fileName)
{
    struct Entry
    {
        const char* extension;
        const char* mimeType;
    };
    static constexpr Entry table[]{
        { "html", "text/html" },
        { "js", "text/javascript" },
        { "css", "text/css" },
        { "ttf", "font/ttf" },
        { "png", "image/png" },
        { "svg", "image/svg+xml" },
    };

    // Without a dot the whole name counts as the extension.
    const auto extension = fileName.fromLastOccurrenceOf (".", false, false).toLowerCase();
    for (const auto& entry : table)
        if (extension == entry.extension)
            return entry.mimeType;
    return "application/octet-stream";
}

std::optional<juce::WebBrowserComponent::Resource> serveResource (const juce::String& path)
{
    auto name = path.upToFirstOccurrenceOf ("?", false, false);
    if (name.isEmpty() || name == "/")
        name = "index.html";

    // The root test comes first, so "//" ends up as an empty name and is not found.
    name = name.trimCharactersAtStart ("/").fromLastOccurrenceOf ("/", false, false);

    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        if (name != BinaryData::originalFilenames[i])
            continue;

        int size = 0;
        const auto* data = BinaryData::getNamedResource (BinaryData::namedResourceList[i], size);
        if (data == nullptr)
            return std::nullopt;

        const auto* bytes = reinterpret_cast<const std::byte*> (data);
        return juce::WebBrowserComponent::Resource{ std::vector<std::byte> (bytes, bytes + size), mimeTypeForFileName (name) };
    }
    return std::nullopt;
}
} // namespace cadenzor
