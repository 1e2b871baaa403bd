#include "support/TestHelpers.h"

#include <gtest/gtest.h>

using namespace cadenzor::test;

namespace
{
struct Row
{
    const char* id;
    const char* name;
    const char* type;
    float min, max, def;
    const char* label;
};

// The host-visible table: order, names, ranges, defaults and labels are what saved projects
// and automation lanes depend on.
const Row table[] = {
    { "amount", "My Sound", "float", 0, 100, 100, "%" },
    { "loudness", "Loudness", "float", -3, 3, 0, "dB" },
    { "lowEnd", "Low End", "float", -3, 3, 0, "dB" },
    { "width", "Width", "float", -50, 50, 0, "%" },
    { "air", "Air", "float", -3, 3, 0, "dB" },
    { "tW", "Warmth Drive", "float", -1, 1, 0, "" },
    { "tA", "Air Lift", "float", -1, 1, 0, "" },
    { "tC", "Multiband Hold", "float", -1, 1, 0, "" },
    { "tG", "Glue Punch", "float", -1, 1, 0, "" },
    { "tO", "Output Ceiling", "float", -1, 1, 0, "" },
    { "warmOn", "Warmth On", "bool", 0, 1, 1, "" },
    { "airOn", "Air On", "bool", 0, 1, 1, "" },
    { "mbOn", "Multiband On", "bool", 0, 1, 1, "" },
    { "glueOn", "Glue On", "bool", 0, 1, 1, "" },
    { "outOn", "Output On", "bool", 0, 1, 1, "" },
    { "ab", "A/B", "choice", 0, 1, 1, "" },
    { "target", "Target", "choice", 0, 2, 1, "" },
    { "lm", "Level Matched", "bool", 0, 1, 1, "" },
    { "delta", "Delta", "bool", 0, 1, 0, "" },
    { "ref", "Reference", "bool", 0, 1, 0, "" },
    { "check", "Check", "choice", 0, 3, 0, "" },
    { "ceilMode", "Ceiling", "choice", 0, 1, 0, "" },
    { "dither", "Dither 16-bit", "bool", 0, 1, 0, "" },
    { "clip", "Clip Character", "float", -1, 1, 0, "" },
    { "tilt", "Tilt", "float", -3, 3, 0, "dB" },
    { "presence", "Presence", "float", -3, 3, 0, "dB" },
    { "match", "Match", "float", 0, 100, 0, "%" },
    { "punch", "Punch", "float", -100, 100, 0, "%" },
    { "tguard", "Transient Guard", "float", 0, 100, 0, "%" },
    { "monoBelow", "Mono Below", "float", 0, 200, 0, "Hz" },
    { "autoGain", "Fitted Gain", "float", -12, 30, 6, "dB" },
};

const char* typeOf (juce::AudioProcessorParameter* p)
{
    if (dynamic_cast<juce::AudioParameterBool*> (p) != nullptr)
        return "bool";
    if (dynamic_cast<juce::AudioParameterChoice*> (p) != nullptr)
        return "choice";
    if (dynamic_cast<juce::AudioParameterFloat*> (p) != nullptr)
        return "float";
    return "?";
}
} // namespace

TEST (Parameters, HostSeesTheTableInOrder)
{
    CadenzorProcessor p;
    const auto& params = p.getParameters();
    ASSERT_EQ (params.size(), (int) std::size (table));

    for (int i = 0; i < params.size(); ++i)
    {
        const auto& row = table[i];
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (ranged, nullptr);
        SCOPED_TRACE (row.id);
        EXPECT_EQ (ranged->getParameterID(), row.id);
        EXPECT_EQ (ranged->getParameterIndex(), i);
        EXPECT_EQ (ranged->getName (100), row.name);
        EXPECT_STREQ (typeOf (ranged), row.type);
        EXPECT_EQ (ranged->getLabel(), row.label);
        EXPECT_EQ (ranged->getVersionHint(), 1);
        EXPECT_TRUE (ranged->isAutomatable());
        const auto& range = ranged->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, row.min);
        EXPECT_FLOAT_EQ (range.end, row.max);
        EXPECT_FLOAT_EQ (getRaw (p, row.id), row.def);
        EXPECT_FLOAT_EQ (range.convertFrom0to1 (ranged->getDefaultValue()), row.def);
        if (std::string (row.type) == "float")
        {
            EXPECT_FLOAT_EQ (range.interval, 0.0f);
            EXPECT_FLOAT_EQ (range.skew, 1.0f);
        }
    }
}

TEST (Parameters, ChoiceListsReadAsTheHostShowsThem)
{
    CadenzorProcessor p;
    const std::pair<const char*, juce::StringArray> lists[] = {
        { "ab", { "A - Original", "B - Cadenzor" } },
        { "target", { "Club -8", "Signature -9.4", "Streaming Preview" } },
        { "check", { "Off", "Mono", "Phone", "Club" } },
        { "ceilMode", { "Exact -0.5 dBFS", "Streaming Safe -1 dBTP" } },
    };
    for (const auto& [id, choices] : lists)
    {
        auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&param (p, id));
        ASSERT_NE (choice, nullptr) << id;
        EXPECT_EQ (choice->choices, choices) << id;
        for (int k = 0; k < choices.size(); ++k)
        {
            const auto normalised = (float) k / (float) (choices.size() - 1);
            const juce::AudioProcessorParameter& asHostSeesIt = *choice;
            EXPECT_EQ (asHostSeesIt.getText (normalised, 100), choices[k]);
            EXPECT_FLOAT_EQ (asHostSeesIt.getValueForText (choices[k]), normalised);
        }
    }
    EXPECT_EQ (param (p, "ab").getCurrentValueAsText(), "B - Cadenzor");
    EXPECT_EQ (param (p, "target").getCurrentValueAsText(), "Signature -9.4");
}

TEST (Parameters, NormalisedHostValuesMapLinearly)
{
    CadenzorProcessor p;
    EXPECT_FLOAT_EQ (param (p, "amount").getValue(), 1.0f);
    EXPECT_FLOAT_EQ (param (p, "autoGain").getValue(), 18.0f / 42.0f);

    struct Case
    {
        const char* id;
        float normalised, raw;
    };
    const Case cases[] = {
        { "target", 0.0f, 0.0f },
        { "target", 0.5f, 1.0f },
        { "target", 1.0f, 2.0f },
        { "check", 1.0f / 3.0f, 1.0f },
        { "width", 0.25f, -25.0f },
        { "monoBelow", 0.2f, 40.0f },
        { "autoGain", 0.0f, -12.0f },
        { "autoGain", 1.0f, 30.0f },
        { "dither", 1.0f, 1.0f },
    };
    for (const auto& c : cases)
    {
        param (p, c.id).setValueNotifyingHost (c.normalised);
        EXPECT_NEAR (getRaw (p, c.id), c.raw, 1e-4f) << c.id << " at " << c.normalised;
    }
    EXPECT_EQ (param (p, "target").getCurrentValueAsText(), "Streaming Preview");
}

TEST (Parameters, TextConversionFollowsTheFrameworkDefaults)
{
    CadenzorProcessor p;
    auto& width = param (p, "width");
    EXPECT_EQ (width.getText (0.0f, 100), "-50.0000000");
    EXPECT_EQ (width.getLabel(), "%");
    EXPECT_EQ (width.getText (0.0f, 4), "-50.");
    EXPECT_NEAR (width.convertFrom0to1 (width.getValueForText ("12.5")), 12.5f, 1e-4f);

    auto& dither = param (p, "dither");
    EXPECT_EQ (dither.getText (1.0f, 100), "On");
    EXPECT_EQ (dither.getText (0.0f, 100), "Off");
    for (const auto* on : { "on", "YES", "True", "3" })
        EXPECT_FLOAT_EQ (dither.getValueForText (on), 1.0f) << on;
    for (const auto* off : { "off", "No", "FALSE", "0" })
        EXPECT_FLOAT_EQ (dither.getValueForText (off), 0.0f) << off;
}

TEST (Parameters, OutOfRangeValuesAreLimited)
{
    CadenzorProcessor p;
    setRaw (p, "autoGain", 45.0f);
    EXPECT_FLOAT_EQ (getRaw (p, "autoGain"), 30.0f);
    setRaw (p, "autoGain", -40.0f);
    EXPECT_FLOAT_EQ (getRaw (p, "autoGain"), -12.0f);
    param (p, "target").setValueNotifyingHost (7.0f);
    EXPECT_FLOAT_EQ (getRaw (p, "target"), 2.0f);
}
