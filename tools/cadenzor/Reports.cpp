#include "Reports.h"

#include "AudioFiles.h"
#include "DeliveryCheck.h"
#include "ReportData.h"
#include "dsp/Tuning.h"
#include "processor/CadenzorProcessor.h"
#include "voicing/Voicing.h"

#include <cmath>

namespace cadenzor
{
namespace
{
    /** Hundredths of a dB are far below what a meter or an ear tells apart, and keep an hour's
        timeline to a few hundred kilobytes. */
    double hundredths (double v) { return std::round (v * 100.0) / 100.0; }

    juce::var numberArray (const std::vector<double>& values)
    {
        juce::Array<juce::var> array;
        array.ensureStorageAllocated ((int) values.size());
        for (const auto v : values)
            array.add (hundredths (v));
        return array;
    }

    template <size_t n>
    juce::var numberArray (const std::array<double, n>& values)
    {
        return numberArray (std::vector<double> (values.begin(), values.end()));
    }

    juce::var measures (const FileAnalysis& a)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("integratedLufs", a.integratedLufs);
        o->setProperty ("maxShortTermLufs", a.maxShortTermLufs);
        o->setProperty ("loudPartLufs", a.loudPartLufs);
        o->setProperty ("maxMomentaryLufs", a.maxMomentaryLufs);
        o->setProperty ("maxTruePeakDbtp", a.maxTruePeakDb);
        o->setProperty ("nonFiniteSamples", a.nonFiniteSamples);
        return juce::var (o);
    }

    juce::var timeline (const LevelTimeline& t)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("shortTermLufs", numberArray (t.shortTermLufs));
        o->setProperty ("truePeakDbtp", numberArray (t.truePeakDb));
        return juce::var (o);
    }

    juce::DynamicObject::Ptr timeAxis (const LevelTimeline& t)
    {
        juce::DynamicObject::Ptr o (new juce::DynamicObject());
        o->setProperty ("stepSeconds", t.stepSeconds);
        o->setProperty ("shortTermStartSeconds", t.shortTermStartSeconds);
        return o;
    }

    /** The shape the listening pass fits towards, placed level with `levels` at the mids, where
        the fit compares them too. */
    std::array<double, 31> signatureShapeBeside (const BandLevels& levels)
    {
        const auto& shape = tuning::fitTargetSpectrum;
        const auto offset = voicing::meanOver (levels, voicing::bands::mids) - voicing::meanOver (shape, voicing::bands::mids);

        std::array<double, 31> placed {};
        for (size_t k = 0; k < placed.size(); ++k)
            placed[k] = shape[k] + offset;
        return placed;
    }

    /** A setting as an engineer would note it: switches and choices by name, values to a tenth. */
    juce::String settingText (const juce::RangedAudioParameter& p)
    {
        if (dynamic_cast<const juce::AudioParameterFloat*> (&p) == nullptr)
            return p.getText (p.getValue(), 64);
        const auto value = p.convertFrom0to1 (p.getValue());
        return (juce::String (value, 1) + " " + p.getLabel()).trim();
    }

    juce::DynamicObject* commonPart (const juce::String& kind, double rate)
    {
        auto* root = new juce::DynamicObject();
        root->setProperty ("kind", kind);
        root->setProperty ("tool", "cadenzor " JucePlugin_VersionString);
        root->setProperty ("sampleRate", rate);
        root->setProperty ("bandCentreHz", numberArray (tuning::bandCentreHz));
        return root;
    }

    juce::String serialised (const juce::var& report)
    {
        return juce::JSON::toString (report, juce::JSON::FormatOptions {}.withSpacing (juce::JSON::Spacing::none).withMaxDecimalPlaces (6));
    }
} // namespace

juce::var masterReport (const juce::File& in, const juce::File& outFile, const MasterRun& run, double rate, bool withDelivery)
{
    const auto& o = run.outcome;
    auto& processor = *run.processor;

    auto* tone = new juce::DynamicObject();
    tone->setProperty ("lowDb", o.tone.lowDb);
    tone->setProperty ("highDb", o.tone.highDb);
    tone->setProperty ("tiltDb", o.tone.tiltDb);

    auto* params = new juce::DynamicObject();
    juce::Array<juce::var> settings;
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
        {
            const auto value = ranged->convertFrom0to1 (ranged->getValue());
            params->setProperty (ranged->getParameterID(), value);

            auto* setting = new juce::DynamicObject();
            setting->setProperty ("id", ranged->getParameterID());
            setting->setProperty ("name", ranged->getName (64));
            setting->setProperty ("text", settingText (*ranged));
            settings.add (juce::var (setting));
        }

    const auto safeCeiling = processor.parameters.getRawParameterValue ("ceilMode")->load() > 0.5f;
    auto* ceiling = new juce::DynamicObject();
    ceiling->setProperty ("db", safeCeiling ? tuning::ceilingSafeDb : tuning::ceilingExactDb);
    ceiling->setProperty ("unit", safeCeiling ? "dBTP" : "dBFS");

    juce::Array<juce::var> guardTimes;
    for (const auto t : o.guardEventSeconds)
        guardTimes.add (hundredths (t));

    auto* bands = new juce::DynamicObject();
    bands->setProperty ("before", numberArray (run.before.bandLevels));
    bands->setProperty ("after", numberArray (run.after.bandLevels));
    bands->setProperty ("signatureShape", numberArray (signatureShapeBeside (run.after.bandLevels)));

    auto time = timeAxis (run.before.timeline);
    time->setProperty ("before", timeline (run.before.timeline));
    time->setProperty ("after", timeline (run.after.timeline));

    auto* root = commonPart ("master", rate);
    root->setProperty ("input", in.getFullPathName());
    root->setProperty ("output", outFile.getFullPathName());
    root->setProperty ("listenFromSeconds", o.listenFromSeconds);
    root->setProperty ("listenSeconds", OfflineMaster::neededSeconds);
    root->setProperty ("listenedForSeconds", o.listenedForSeconds);
    root->setProperty ("fittedGainDb", o.fittedGainDb);
    root->setProperty ("gainCorrectionDb", run.gainCorrectionDb);
    root->setProperty ("passes", run.passes);
    root->setProperty ("finalGainDb", o.finalGainDb);
    root->setProperty ("targetLufs", run.targetLufs);
    root->setProperty ("ceiling", juce::var (ceiling));
    root->setProperty ("tone", juce::var (tone));
    root->setProperty ("guardEvents", o.guardEvents);
    root->setProperty ("guardEventSeconds", guardTimes);
    root->setProperty ("before", measures (run.before));
    root->setProperty ("after", measures (run.after));
    root->setProperty ("bandLevelsDb", juce::var (bands));
    root->setProperty ("timeline", juce::var (time.get()));
    root->setProperty ("parameters", juce::var (params));
    root->setProperty ("settings", settings);
    if (withDelivery)
        root->setProperty ("delivery", deliveryJson (checkDelivery (outFile)));
    return juce::var (root);
}

void addReferenceToReport (juce::var& report, const juce::File& referenceFile, const ReferenceFigures& figures)
{
    const auto& reference = figures.reference;
    auto* root = report.getDynamicObject();
    auto* bands = report["bandLevelsDb"].getDynamicObject();
    auto* time = report["timeline"].getDynamicObject();
    jassert (root != nullptr && bands != nullptr && time != nullptr);

    std::array<double, 31> after {};
    const auto* afterLevels = report["bandLevelsDb"]["after"].getArray();
    for (size_t k = 0; afterLevels != nullptr && k < after.size() && (int) k < afterLevels->size(); ++k)
        after[k] = (*afterLevels)[(int) k];
    const auto offset = voicing::meanOver (after, voicing::bands::mids) - voicing::meanOver (reference.bandLevels, voicing::bands::mids);
    std::array<double, 31> placed {};
    for (size_t k = 0; k < placed.size(); ++k)
        placed[k] = reference.bandLevels[k] + offset;

    auto* about = new juce::DynamicObject();
    about->setProperty ("file", referenceFile.getFullPathName());
    about->setProperty ("measures", measures (reference));
    about->setProperty ("distanceBeforeDb", figures.distanceBeforeDb);
    about->setProperty ("distanceAfterDb", figures.distanceAfterDb);
    about->setProperty ("largestCorrectionDb", BandMatch::largestCorrectionDb);
    about->setProperty ("matchedFromHz", tuning::bandCentreHz[matchedBands.first]);
    about->setProperty ("matchedToHz", tuning::bandCentreHz[matchedBands.last]);
    about->setProperty ("renders", figures.renders);
    root->setProperty ("reference", juce::var (about));
    bands->setProperty ("reference", numberArray (placed));
    bands->setProperty ("correction", numberArray (figures.correctionDb));
    time->setProperty ("reference", timeline (reference.timeline));
}

juce::var analysisReport (const juce::File& file, const FileAnalysis& analysis, double rate, int channels, int numSamples)
{
    auto* bands = new juce::DynamicObject();
    bands->setProperty ("before", numberArray (analysis.bandLevels));
    bands->setProperty ("signatureShape", numberArray (signatureShapeBeside (analysis.bandLevels)));

    auto time = timeAxis (analysis.timeline);
    time->setProperty ("before", timeline (analysis.timeline));

    auto* root = commonPart ("analysis", rate);
    root->setProperty ("input", file.getFullPathName());
    root->setProperty ("channels", channels);
    root->setProperty ("seconds", numSamples / rate);
    root->setProperty ("before", measures (analysis));
    root->setProperty ("bandLevelsDb", juce::var (bands));
    root->setProperty ("timeline", juce::var (time.get()));
    root->setProperty ("delivery", deliveryJson (checkDelivery (file)));
    return juce::var (root);
}

bool isPageFile (const juce::File& file)
{
    return file.hasFileExtension ("html;htm");
}

juce::String reportPage (const juce::var& report)
{
    const auto page = juce::String::fromUTF8 (ReportData::report_html, ReportData::report_htmlSize)
                          .replace ("/* report fonts */", juce::String::fromUTF8 (ReportData::fonts_css, ReportData::fonts_cssSize));
    // Inside a script element only "</" could end the data early (a file name may hold one);
    // "<" appears in JSON only within strings, where \u003c reads back as the same character.
    const auto data = serialised (report).replace ("<", "\\u003c");
    const juce::String marker ("{\"kind\":\"placeholder\"}");
    jassert (page.contains (marker));
    return page.replace (marker, data);
}

void writeReport (const juce::File& file, const juce::var& report)
{
    writeTextFile (file, isPageFile (file) ? reportPage (report) : juce::JSON::toString (report) + "\n");
}
} // namespace cadenzor
