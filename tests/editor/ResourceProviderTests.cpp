#include "editor/CadenzorEditor.h"
#include "editor/ResourceProvider.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

namespace
{
std::vector<std::byte> compiledIn (const char* resourceName)
{
    int size = 0;
    const auto* data = reinterpret_cast<const std::byte*> (BinaryData::getNamedResource (resourceName, size));
    return { data, data + size };
}
} // namespace

TEST (ResourceProvider, ServesThePageAndFontsByFileName)
{
    struct Case
    {
        const char* path;
        const char* resource;
        const char* mimeType;
    };
    const Case cases[] {
        { "/", "index_html", "text/html" },
        { "", "index_html", "text/html" },
        { "/index.html", "index_html", "text/html" },
        { "/index.html?v=2", "index_html", "text/html" },
        { "/?reload=1", "index_html", "text/html" },
        { "?v=2", "index_html", "text/html" },           // nothing before the query: the root
        { "/fonts/Inter.ttf", "Inter_ttf", "font/ttf" }, // folders are ignored
        { "Archivo.ttf", "Archivo_ttf", "font/ttf" },
        { "///deep/down/SpaceGrotesk.ttf", "SpaceGrotesk_ttf", "font/ttf" },
        { "/JetBrainsMono.ttf?x=/y", "JetBrainsMono_ttf", "font/ttf" },
    };

    for (const auto& c : cases)
    {
        const auto served = cadenzor::serveResource (c.path);
        ASSERT_TRUE (served.has_value()) << c.path;
        EXPECT_EQ (served->mimeType, c.mimeType) << c.path;
        // Text goes out marked as UTF-8, so the web view cannot read it in another encoding.
        auto expected = compiledIn (c.resource);
        if (juce::String (c.mimeType).startsWith ("text/"))
            expected.insert (expected.begin(), { std::byte { 0xef }, std::byte { 0xbb }, std::byte { 0xbf } });
        EXPECT_EQ (served->data, expected) << c.path;
        EXPECT_FALSE (served->data.empty()) << c.path;
    }

    // The editor's own entry point is the same provider.
    EXPECT_TRUE (CadenzorEditor::serveResource ("/").has_value());
}

TEST (ResourceProvider, AnythingElseIsNotFound)
{
    // "//" is not the root: leading slashes go only after the root test, which leaves no name.
    for (const auto* path : { "//", "/Index.html", "/index_html", "/INTER.TTF", "/fonts/", "/index.htm", "/missing.js",
                              "/..", "/index.html/" })
        EXPECT_FALSE (cadenzor::serveResource (path).has_value()) << path;
}

TEST (ResourceProvider, MimeTypesFollowTheExtensionInAnyCase)
{
    struct Case
    {
        const char* name;
        const char* mimeType;
    };
    const Case cases[] {
        { "index.html", "text/html" },
        { "PAGE.HTML", "text/html" },
        { "bridge.js", "text/javascript" },
        { "look.css", "text/css" },
        { "Inter.ttf", "font/ttf" },
        { "grip.png", "image/png" },
        { "knob.Svg", "image/svg+xml" },
        { "js", "text/javascript" }, // no dot: the whole name is the extension
        { "archive.tar.gz", "application/octet-stream" },
        { "README", "application/octet-stream" },
        { "font.ttf.bak", "application/octet-stream" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (cadenzor::mimeTypeForFileName (c.name), c.mimeType) << c.name;
}
