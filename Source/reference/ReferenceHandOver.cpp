#include "ReferenceHandOver.h"

#include <algorithm>

namespace cadenzor
{
ReferenceHandOver::~ReferenceHandOver() = default;

void ReferenceHandOver::publish (std::unique_ptr<ReferenceTrack> record)
{
    const auto* raw = record.get();
    records.push_back (std::move (record));
    published.exchange (raw);
    reclaim();
}

void ReferenceHandOver::reclaim()
{
    // The candidate is read before the active record: the audio thread announces a new active
    // record before it withdraws the candidate, so a record moving from one slot to the other is
    // seen in at least one of them.
    const auto* newest = published.load();
    const auto* candidate = announcedCandidate.load();
    const auto* playing = announcedActive.load();

    records.erase (std::remove_if (records.begin(), records.end(), [&] (const auto& r)
                                   {
                                       const auto* p = r.get();
                                       return p != newest && p != candidate && p != playing; }),
                   records.end());
}

bool ReferenceHandOver::holds (const ReferenceTrack* record) const noexcept
{
    return std::any_of (records.begin(), records.end(), [record] (const auto& r)
                        { return r.get() == record; });
}

ReferenceHandOver::Pick ReferenceHandOver::pickUp() noexcept
{
    const auto* candidate = published.load();
    if (candidate == active)
        return { active, false };

    // Announce first, then check the record is still the published one: if it is, the message
    // thread cannot have freed it, since it frees only records it replaced and then found
    // unannounced.
    announcedCandidate.store (candidate);
    if (published.load() != candidate)
    {
        announcedCandidate.store (nullptr);
        return { active, false };
    }

    active = candidate;
    announcedActive.store (candidate);
    announcedCandidate.store (nullptr);
    return { active, true };
}
} // namespace cadenzor
