#pragma once

#include "chain/ChainSettings.h"

#include <array>
#include <cstddef>
#include <functional>
#include <string_view>
#include <type_traits>
#include <variant>

namespace cadenzor
{
/** What the host sees: a continuous number, an on/off switch, or a list of named positions. */
enum class ParameterKind
{
    number,
    toggle,
    choice
};

/** Where the block's snapshot keeps a parameter, and so how it reads the raw value: a double
    field takes the number (divided by the row's divisor), a bool field is on above 0.5 and an
    int field takes the value truncated toward zero. */
using SnapshotField = std::variant<double ChainSettings::*, bool ChainSettings::*, int ChainSettings::*, bool MonitorFlags::*, int MonitorFlags::*>;

/** One host-visible parameter, written once: the layout, the block's snapshot, the tool's
    listing and the editor's id list are all made from these rows. */
struct ParameterRow
{
    static constexpr std::size_t maxChoices = 4;

    const char* id;
    const char* name;
    ParameterKind kind;
    float minValue;
    float maxValue;
    float defaultValue;                             // a choice's default is its index; a switch's is 0 or 1
    const char* unit = "";                          // the label hosts print beside a number
    float interval = 0.0f;                          // 0: continuous
    std::array<const char*, maxChoices> choices {}; // a choice's positions, the rest nullptr
    SnapshotField field {};
    double divisor = 1.0; // 100 where the chain wants a percentage as a fraction

    constexpr int numChoices() const
    {
        int n = 0;
        while (n < (int) maxChoices && choices[(std::size_t) n] != nullptr)
            ++n;
        return n;
    }
};

namespace parameter_rows
{
    inline constexpr double percentAsFraction = 100.0;

    constexpr ParameterRow number (const char* id, const char* name, float minValue, float maxValue, float defaultValue, const char* unit, double ChainSettings::*field, double divisor = 1.0)
    {
        return { id, name, ParameterKind::number, minValue, maxValue, defaultValue, unit, 0.0f, {}, field, divisor };
    }

    template <typename Record>
    constexpr ParameterRow toggle (const char* id, const char* name, bool defaultOn, bool Record::*field)
    {
        return { id, name, ParameterKind::toggle, 0.0f, 1.0f, defaultOn ? 1.0f : 0.0f, "", 0.0f, {}, field };
    }

    template <typename Field>
    constexpr ParameterRow choice (const char* id, const char* name, std::array<const char*, ParameterRow::maxChoices> choices, int defaultIndex, Field field)
    {
        ParameterRow row { id, name, ParameterKind::choice, 0.0f, 0.0f, (float) defaultIndex, "", 0.0f, choices, field };
        row.maxValue = (float) (row.numChoices() - 1);
        return row;
    }
} // namespace parameter_rows

/** Every host-visible parameter, in the order the host numbers them. Hosts key automation and
    saved projects on the ids: never rename, reorder or remove a row; a new one goes at the end. */
inline constexpr auto parameterTable = []
{
    using namespace parameter_rows;
    using S = ChainSettings;
    using M = MonitorFlags;
    return std::array {
        number ("amount", "My Sound", 0, 100, 100, "%", &S::amount, percentAsFraction),
        number ("loudness", "Loudness", -3, 3, 0, "dB", &S::loudness),
        number ("lowEnd", "Low End", -3, 3, 0, "dB", &S::lowEnd),
        number ("width", "Width", -50, 50, 0, "%", &S::width),
        number ("air", "Air", -3, 3, 0, "dB", &S::air),
        number ("tW", "Warmth Drive", -1, 1, 0, "", &S::warmthDrive),
        number ("tA", "Air Lift", -1, 1, 0, "", &S::airLift),
        number ("tC", "Multiband Hold", -1, 1, 0, "", &S::multibandHold),
        number ("tG", "Glue Punch", -1, 1, 0, "", &S::glueTrim),
        number ("tO", "Output Ceiling", -1, 1, 0, "", &S::ceilingTrim),
        toggle ("warmOn", "Warmth On", true, &S::warmthOn),
        toggle ("airOn", "Air On", true, &S::airOn),
        toggle ("mbOn", "Multiband On", true, &S::multibandOn),
        toggle ("glueOn", "Glue On", true, &S::glueOn),
        toggle ("outOn", "Output On", true, &S::outputOn),
        choice ("ab", "A/B", { "A - Original", "B - Cadenzor" }, 1, &M::abIsB),
        choice ("target", "Target", { "Club -8", "Signature -9.4", "Streaming Preview" }, 1, &S::target),
        toggle ("lm", "Level Matched", true, &M::levelMatched),
        toggle ("delta", "Delta", false, &M::delta),
        toggle ("ref", "Reference", false, &M::referenceOn),
        choice ("check", "Check", { "Off", "Mono", "Phone", "Club" }, 0, &M::check),
        choice ("ceilMode", "Ceiling", { "Exact -0.5 dBFS", "Streaming Safe -1 dBTP" }, 0, &S::streamingSafeCeiling),
        toggle ("dither", "Dither 16-bit", false, &S::dither),
        number ("clip", "Clip Character", -1, 1, 0, "", &S::clip),
        number ("tilt", "Tilt", -3, 3, 0, "dB", &S::tilt),
        number ("presence", "Presence", -3, 3, 0, "dB", &S::presence),
        number ("match", "Match", 0, 100, 0, "%", &S::match, percentAsFraction),
        number ("punch", "Punch", -100, 100, 0, "%", &S::punch, percentAsFraction),
        number ("tguard", "Transient Guard", 0, 100, 0, "%", &S::transientGuard, percentAsFraction),
        number ("monoBelow", "Mono Below", 0, 200, 0, "Hz", &S::monoBelow),
        number ("autoGain", "Fitted Gain", -12, 30, 6, "dB", &S::autoGain),
    };
}();

inline constexpr int numParameters = 31;
static_assert (parameterTable.size() == numParameters,
               "hosts number the parameters: a new row changes every saved project's layout");

/** The ids alone, in host order: what the saved state, the editor and the tests walk. */
inline constexpr auto parameterIds = []
{
    std::array<const char*, numParameters> ids {};
    for (std::size_t i = 0; i < ids.size(); ++i)
        ids[i] = parameterTable[i].id;
    return ids;
}();

/** The row of a parameter, found while compiling, so a misspelt id does not build. */
consteval std::size_t parameterIndex (std::string_view id)
{
    for (std::size_t i = 0; i < parameterTable.size(); ++i)
        if (std::string_view (parameterTable[i].id) == id)
            return i;
    throw "no parameter has this id";
}

consteval const char* parameterId (std::string_view id) { return parameterTable[parameterIndex (id)].id; }

/** The snapshot's reading of one raw value into its field of `record`; rows of the other record
    are left alone. */
template <typename Record>
constexpr void readInto (Record& record, const ParameterRow& row, float raw) noexcept
{
    std::visit (
        [&] (auto member)
        {
            using Member = decltype (member);
            if constexpr (std::is_same_v<Member, double Record::*>)
                record.*member = (double) raw / row.divisor;
            else if constexpr (std::is_same_v<Member, bool Record::*>)
                record.*member = raw > 0.5f;
            else if constexpr (std::is_same_v<Member, int Record::*>)
                record.*member = (int) raw; // truncates toward zero
        },
        row.field);
}

namespace parameter_checks
{
    constexpr bool sameText (const char* a, const char* b) { return std::string_view (a) == std::string_view (b); }

    constexpr bool idsAreUnique()
    {
        for (std::size_t i = 0; i < parameterTable.size(); ++i)
            for (std::size_t j = i + 1; j < parameterTable.size(); ++j)
                if (sameText (parameterTable[i].id, parameterTable[j].id))
                    return false;
        return true;
    }

    constexpr bool defaultsAreInRange()
    {
        for (const auto& p : parameterTable)
            if (p.defaultValue < p.minValue || p.defaultValue > p.maxValue || p.minValue >= p.maxValue)
                return false;
        return true;
    }

    constexpr bool everyFieldIsFilledOnce()
    {
        for (std::size_t i = 0; i < parameterTable.size(); ++i)
        {
            if (std::visit ([] (auto member)
                            { return member == nullptr; },
                            parameterTable[i].field))
                return false;
            for (std::size_t j = i + 1; j < parameterTable.size(); ++j)
                if (parameterTable[i].field == parameterTable[j].field)
                    return false;
        }
        return true;
    }

    /** The records' own initial values are what the table's defaults read as, so a chain built
        without a processor starts where a new plug-in does. */
    constexpr bool recordsStartAtTheDefaults()
    {
        ChainSettings settings;
        MonitorFlags flags;
        for (const auto& p : parameterTable)
        {
            readInto (settings, p, p.defaultValue);
            readInto (flags, p, p.defaultValue);
        }
        const ChainSettings initialSettings;
        const MonitorFlags initialFlags;
        for (const auto& p : parameterTable)
        {
            const auto same = std::visit (
                [&] (auto member)
                {
                    const std::equal_to<> equal;
                    if constexpr (requires { settings.*member; })
                        return equal (settings.*member, initialSettings.*member);
                    else
                        return equal (flags.*member, initialFlags.*member);
                },
                p.field);
            if (! same)
                return false;
        }
        return true;
    }

    static_assert (idsAreUnique(), "two rows share an id");
    static_assert (defaultsAreInRange(), "a default lies outside its range");
    static_assert (everyFieldIsFilledOnce(), "a snapshot field is missing or filled by two rows");
    static_assert (recordsStartAtTheDefaults(), "ChainSettings or MonitorFlags starts elsewhere than the table's defaults");
} // namespace parameter_checks
} // namespace cadenzor
