#include "support/TestHelpers.h"

#include <gtest/gtest.h>

using namespace cadenzor::test;

namespace
{
std::vector<float> allRawValues (CadenzorProcessor& p)
{
    std::vector<float> values;
    for (auto* id : cadenzor::parameterIds)
        values.push_back (getRaw (p, id));
    return values;
}

juce::MemoryBlock blobWithXml (const juce::String& xml)
{
    juce::MemoryBlock blob;
    juce::MemoryOutputStream out (blob, false);
    out.writeInt (0x21324356);
    const auto utf8 = xml.toUTF8();
    const auto length = (int) std::strlen (utf8);
    out.writeInt (length);
    out.write (utf8, (size_t) length);
    out.writeByte (0);
    out.flush();
    return blob;
}

/** Changes every parameter away from its default and the view settings too. */
void moveEverything (CadenzorProcessor& p)
{
    for (auto* parameter : p.getParameters())
        parameter->setValueNotifyingHost (parameter->getDefaultValue() > 0.5f ? 0.0f : 1.0f);
    setRaw (p, "autoGain", 4.5f);
    p.uiState = R"({"snap":"A","speed":0.5,"note":"<&>\""})";
}
} // namespace

TEST (State, BlobLayoutIsTheFrameworksXmlInBinary)
{
    CadenzorProcessor p;
    p.uiState = R"({"v":1})";
    juce::MemoryBlock blob;
    p.getStateInformation (blob);

    ASSERT_GT (blob.getSize(), 9u);
    const auto* bytes = static_cast<const uint8_t*> (blob.getData());
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    const auto length = juce::ByteOrder::littleEndianInt (bytes + 4);
    EXPECT_EQ (length, blob.getSize() - 9);
    EXPECT_EQ (bytes[blob.getSize() - 1], 0);

    const juce::String xml = juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + 8), (int) length);
    EXPECT_FALSE (xml.containsChar ('\n'));
    EXPECT_TRUE (xml.startsWith (R"(<?xml version="1.0" encoding="UTF-8"?> <Cadenzor)"));
    EXPECT_TRUE (xml.contains (R"(ui="{&quot;v&quot;:1}")"));
    EXPECT_TRUE (xml.contains (R"(<PARAM id="autoGain" value="6.0"/>)"));
}

TEST (State, RoundTripRestoresEveryParameterAndTheViewSettings)
{
    CadenzorProcessor source;
    moveEverything (source);
    juce::MemoryBlock blob;
    source.getStateInformation (blob);

    CadenzorProcessor restored;
    restored.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (allRawValues (restored), allRawValues (source));
    EXPECT_EQ (restored.uiState, source.uiState);
    EXPECT_FLOAT_EQ (getRaw (restored, "autoGain"), 4.5f);
}

TEST (State, FreshInstanceRoundTripsToDefaultsWithEmptyViewSettings)
{
    CadenzorProcessor source;
    juce::MemoryBlock blob;
    source.getStateInformation (blob);

    CadenzorProcessor restored;
    restored.uiState = "stale";
    setRaw (restored, "width", 30.0f);
    restored.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (allRawValues (restored), allRawValues (source));
    EXPECT_TRUE (restored.uiState.isEmpty());
}

TEST (State, RejectedBlobsChangeNothing)
{
    CadenzorProcessor good;
    juce::MemoryBlock valid;
    good.getStateInformation (valid);

    auto withByte = [&valid] (size_t index, uint8_t value)
    {
        juce::MemoryBlock b (valid);
        static_cast<uint8_t*> (b.getData())[index] = value;
        return b;
    };
    auto withLength = [&valid] (int32_t length)
    {
        juce::MemoryBlock b (valid);
        auto* bytes = static_cast<uint8_t*> (b.getData());
        for (int i = 0; i < 4; ++i)
            bytes[4 + i] = (uint8_t) (((uint32_t) length >> (8 * i)) & 0xff);
        return b;
    };

    const std::pair<const char*, juce::MemoryBlock> cases[] = {
        { "empty", juce::MemoryBlock() },
        { "exactly 8 bytes", juce::MemoryBlock (valid.getData(), 8) },
        { "wrong magic", withByte (0, 0x57) },
        { "zero length", withLength (0) },
        { "negative length", withLength (-5) },
        { "text starting with a zero byte", withByte (8, 0) },
        { "not XML", blobWithXml ("this is not xml") },
        { "foreign root", blobWithXml (R"(<Other ui="x"><PARAM id="width" value="40"/></Other>)") },
        { "random bytes", []
          { juce::MemoryBlock b (200); juce::Random r (7); for (size_t i = 0; i < b.getSize(); ++i) b[i] = (char) r.nextInt (256); return b; }() },
    };

    for (const auto& [name, blob] : cases)
    {
        CadenzorProcessor p;
        setRaw (p, "width", -20.0f);
        setRaw (p, "autoGain", 2.0f);
        p.uiState = "keep";
        const auto before = allRawValues (p);
        p.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_EQ (allRawValues (p), before) << name;
        EXPECT_EQ (p.uiState, "keep") << name;
    }
}

TEST (State, RootWithoutParamsRestoresViewSettingsAndDefaults)
{
    CadenzorProcessor p;
    moveEverything (p);
    const auto blob = blobWithXml (R"(<?xml version="1.0" encoding="UTF-8"?> <Cadenzor ui="{&quot;a&quot;:2}"/>)");
    p.setStateInformation (blob.getData(), (int) blob.getSize());

    EXPECT_EQ (p.uiState, R"({"a":2})");
    CadenzorProcessor defaults;
    EXPECT_EQ (allRawValues (p), allRawValues (defaults));
}

TEST (State, OverlongLengthFieldIsCutToTheData)
{
    CadenzorProcessor source;
    setRaw (source, "width", 33.0f);
    juce::MemoryBlock blob;
    source.getStateInformation (blob);
    auto* bytes = static_cast<uint8_t*> (blob.getData());
    bytes[4] = bytes[5] = bytes[6] = 0xff;
    bytes[7] = 0x0f; // far more than the data holds

    CadenzorProcessor restored;
    restored.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_FLOAT_EQ (getRaw (restored, "width"), 33.0f);
}

TEST (State, ReferenceSwitchComesBackWithoutATrack)
{
    CadenzorProcessor source;
    setRaw (source, "ref", 1.0f);
    juce::MemoryBlock blob;
    source.getStateInformation (blob);

    CadenzorProcessor restored;
    restored.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_FLOAT_EQ (getRaw (restored, "ref"), 1.0f);
}
