#include "Arguments.h"
#include "CommandError.h"
#include "Commands.h"
#include "commands/CommandList.h"
#include "processor/CadenzorProcessor.h"
#include "voicing/Voicing.h"

namespace cadenzor
{
namespace
{
    juce::String parameterType (const juce::RangedAudioParameter& p)
    {
        if (dynamic_cast<const juce::AudioParameterBool*> (&p) != nullptr)
            return "bool";
        if (dynamic_cast<const juce::AudioParameterChoice*> (&p) != nullptr)
            return "choice";
        return "float";
    }

    /** Parameter ids and the values (in the parameters' units) a rule sets them to. */
    template <size_t N>
    juce::var settingsObject (const std::array<voicing::ParameterValue, N>& settings)
    {
        auto* object = new juce::DynamicObject();
        for (const auto& setting : settings)
            object->setProperty (setting.id, setting.value);
        return juce::var (object);
    }

} // namespace

const CommandUsage infoUsage {
    "info",
    { "[--rate HZ]" },
    "Prints the plug-in as JSON: name, version, latency, tail and every parameter",
    { { "--rate", "HZ", "the sample rate the latency is given at (default 48000)" } }
};

int infoCommand (const CommandLine& line, std::ostream& out, std::ostream&)
{
    if (! line.positional.isEmpty())
        fail ("unknown option for info: '" + line.positional[0] + "'");
    auto rate = 48000.0;
    for (const auto& [option, value] : line.options)
    {
        const auto parsed = parseNumber (value);
        if (! parsed || *parsed < 8000.0 || *parsed > 384000.0)
            fail ("--rate needs a sample rate between 8000 and 384000 Hz, got '" + value + "'");
        rate = *parsed;
    }
    out << describePlugin (rate) << "\n";
    return 0;
}

juce::String describePlugin (double sampleRate)
{
    CadenzorProcessor processor;
    processor.prepareToPlay (sampleRate, defaultBlockSize);

    juce::Array<juce::var> params;
    for (auto* p : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (ranged == nullptr)
            continue;

        auto* entry = new juce::DynamicObject();
        const auto& range = ranged->getNormalisableRange();
        entry->setProperty ("id", ranged->getParameterID());
        entry->setProperty ("name", ranged->getName (128));
        entry->setProperty ("type", parameterType (*ranged));
        entry->setProperty ("min", range.start);
        entry->setProperty ("max", range.end);
        entry->setProperty ("default", range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, ranged->getDefaultValue())));
        entry->setProperty ("label", ranged->getLabel());
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (ranged))
        {
            juce::Array<juce::var> choices;
            for (const auto& c : choice->choices)
                choices.add (c);
            entry->setProperty ("choices", choices);
        }
        params.add (juce::var (entry));
    }

    auto* root = new juce::DynamicObject();
    root->setProperty ("name", processor.getName());
    root->setProperty ("version", JucePlugin_VersionString);
    root->setProperty ("sampleRate", sampleRate);
    root->setProperty ("latencySamples", processor.getLatencySamples());
    root->setProperty ("tailSeconds", processor.getTailLengthSeconds());
    root->setProperty ("parameters", params);

    // What "Click To Master Now!" sets, for the page's own copy to be checked against.
    auto* button = new juce::DynamicObject();
    button->setProperty ("switchesOn", settingsObject (voicing::switchedOnByTheButton));
    button->setProperty ("signaturePositions", settingsObject (voicing::signaturePositions));
    root->setProperty ("button", juce::var (button));

    // The loud part each target choice promises with the loudness knob at 0, in choice order.
    juce::Array<juce::var> targets;
    for (const auto target : { voicing::club, voicing::signature, voicing::streamingPreview })
        targets.add (voicing::promisedLoudPartLufs (target, 0.0));
    root->setProperty ("targets", targets);
    return juce::JSON::toString (juce::var (root));
}

} // namespace cadenzor
