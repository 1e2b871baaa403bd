#include "ResourceProvider.h"

#include <BinaryData.h>

#include <iterator>

namespace cadenzor
{
namespace
{
    constexpr std::byte utf8ByteOrderMark[] { std::byte { 0xef }, std::byte { 0xbb }, std::byte { 0xbf } };
} // namespace

juce::String mimeTypeForFileName (const juce::String& fileName)
{
    struct Entry
    {
        const char* extension;
        const char* mimeType;
    };
    static constexpr Entry table[] {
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
        const auto mimeType = mimeTypeForFileName (name);
        std::vector<std::byte> served;
        // On Linux the framework hands WebKitGTK the type only as a response header, which it
        // does not take a character set from; it then reads the page as Windows-1252 and ignores
        // the page's own <meta charset>, so every typographic character comes out as mojibake.
        // A byte-order mark outranks every other hint in every engine, so text goes out with one.
        if (mimeType.startsWith ("text/"))
            served.insert (served.end(), std::begin (utf8ByteOrderMark), std::end (utf8ByteOrderMark));
        served.insert (served.end(), bytes, bytes + size);
        return juce::WebBrowserComponent::Resource { std::move (served), mimeType };
    }
    return std::nullopt;
}
} // namespace cadenzor
