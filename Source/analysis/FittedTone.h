#pragma once

#include <functional>

namespace cadenzor
{
/** The three tone corrections the listening pass fits to a song, in dB; the tone EQ applies them
    scaled by "Match". */
struct FittedTone
{
    /** The most either shelf corrects, either way, and the most the tilt does. */
    static constexpr double shelfLimitDb = 3.0;
    static constexpr double tiltLimitDb = 2.0;

    double lowDb = 0.0, highDb = 0.0, tiltDb = 0.0;

    /** Exact on purpose: a fit comes back from a saved project to the last bit. */
    friend bool operator== (const FittedTone& a, const FittedTone& b) noexcept
    {
        const std::equal_to<> same;
        return same (a.lowDb, b.lowDb) && same (a.highDb, b.highDb) && same (a.tiltDb, b.tiltDb);
    }
};

/** Everything a finished listen leaves behind that is still heard afterwards, and so is kept
    with the project: the tone corrections, and whether the loudness guard watches, against
    the level the pass heard (raised by every passage it has eased since). The fitted gain is not
    here: it lives in its own parameter. */
struct ListeningFit
{
    /** The guard's level before any listen. A fit whose guard does not watch carries it: no
        level is judged by until the next fit sets one. */
    static constexpr double unheardLufs = -70.0;

    FittedTone tone;
    bool guardWatching = false;
    double guardReferenceLufs = unheardLufs;

    friend bool operator== (const ListeningFit& a, const ListeningFit& b) noexcept
    {
        return a.tone == b.tone && a.guardWatching == b.guardWatching
               && std::equal_to<>() (a.guardReferenceLufs, b.guardReferenceLufs);
    }
};
} // namespace cadenzor
