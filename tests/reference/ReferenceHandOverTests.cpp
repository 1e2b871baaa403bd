#include "reference/ReferenceHandOver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using cadenzor::ReferenceHandOver;
using cadenzor::ReferenceTrack;

namespace
{
/** A record whose every sample holds `mark`, so a reader can tell a whole record from a torn or
    reused one. */
std::unique_ptr<ReferenceTrack> makeRecord (float mark, size_t length = 64)
{
    auto record = std::make_unique<ReferenceTrack>();
    record->left.assign (length, mark);
    record->right.assign (length, mark);
    record->loudnessLufs = mark;
    return record;
}

/** Publishes and returns the record's address, for checking where it went afterwards. */
const ReferenceTrack* publish (ReferenceHandOver& handOver, float mark)
{
    auto record = makeRecord (mark);
    const auto* raw = record.get();
    handOver.publish (std::move (record));
    return raw;
}
} // namespace

TEST (ReferenceHandOver, BeforeAnyLoadTheAudioThreadPlaysNothing)
{
    ReferenceHandOver handOver;
    const auto pick = handOver.pickUp();
    EXPECT_EQ (pick.track, nullptr);
    EXPECT_FALSE (pick.changed);
}

TEST (ReferenceHandOver, TheAudioThreadSwitchesOnceToEachNewRecord)
{
    ReferenceHandOver handOver;
    const auto* first = publish (handOver, 1.0f);

    const auto pick = handOver.pickUp();
    EXPECT_EQ (pick.track, first);
    EXPECT_TRUE (pick.changed);

    const auto again = handOver.pickUp();
    EXPECT_EQ (again.track, first);
    EXPECT_FALSE (again.changed);
}

TEST (ReferenceHandOver, ThreeLoadsInARowWithBlocksBetween)
{
    ReferenceHandOver handOver;
    const auto* first = publish (handOver, 1.0f);
    handOver.pickUp();
    const auto* second = publish (handOver, 2.0f);
    handOver.pickUp();
    const auto* third = publish (handOver, 3.0f);

    // The second is still being played until the next block; the first is gone.
    EXPECT_FALSE (handOver.holds (first));
    EXPECT_TRUE (handOver.holds (second));
    EXPECT_TRUE (handOver.holds (third));
    EXPECT_EQ (handOver.getPublished(), third);
    EXPECT_EQ (handOver.getNumHeldRecords(), 2);

    EXPECT_EQ (handOver.pickUp().track, third);
    handOver.reclaim();
    EXPECT_FALSE (handOver.holds (second));
    EXPECT_EQ (handOver.getNumHeldRecords(), 1);
}

TEST (ReferenceHandOver, ALateAudioThreadKeepsItsRecordHoweverManyLoadsPass)
{
    ReferenceHandOver handOver;
    const auto* playing = publish (handOver, 1.0f);
    ASSERT_EQ (handOver.pickUp().track, playing);

    // Loads while no block starts: each record that was never picked up goes at the next load,
    // the one still playing stays. (Checked before anything new is allocated, which could reuse
    // a freed record's address.)
    const auto* skipped = publish (handOver, 2.0f);
    const auto* newest = publish (handOver, 3.0f);
    EXPECT_FALSE (handOver.holds (skipped));
    for (int load = 0; load < 5; ++load)
        newest = publish (handOver, 4.0f + (float) load);

    EXPECT_TRUE (handOver.holds (playing));
    EXPECT_EQ ((int) playing->left.front(), 1);
    EXPECT_EQ (handOver.getNumHeldRecords(), 2);

    // The late block finally starts and moves on; only then may the old record go.
    const auto pick = handOver.pickUp();
    EXPECT_EQ (pick.track, newest);
    EXPECT_TRUE (pick.changed);
    handOver.reclaim();
    EXPECT_FALSE (handOver.holds (playing));
    EXPECT_TRUE (handOver.holds (newest));
}

TEST (ReferenceHandOver, AudioThreadAlwaysReadsWholeRecordsWhileLoadsRace)
{
    // Two threads as in a session: the audio thread reads its record through every block while
    // the message thread loads new ones as fast as it can. Every sample read must belong to the
    // record that was picked up; under a sanitizer a freed record would be reported as well.
    ReferenceHandOver handOver;
    handOver.publish (makeRecord (0.0f, 256));

    std::atomic<bool> running { true };
    std::atomic<int> tornReads { 0 }, blocks { 0 }, switches { 0 };
    std::atomic<int> lastMark { -1 };

    std::thread audio ([&]
                       {
        while (running.load())
        {
            const auto pick = handOver.pickUp();
            if (pick.changed)
                ++switches;
            if (pick.track == nullptr)
                continue;

            // Marks are small whole numbers, exact in floats.
            const auto mark = (int) pick.track->loudnessLufs;
            for (size_t i = 0; i < pick.track->left.size(); ++i)
                if ((int) pick.track->left[i] != mark || (int) pick.track->right[i] != mark)
                    ++tornReads;
            lastMark = mark;
            ++blocks;
        } });

    while (blocks.load() == 0)
        std::this_thread::yield();

    for (int load = 1; load <= 3000; ++load)
    {
        handOver.publish (makeRecord ((float) load, 256));
        if (load % 100 == 0)
            std::this_thread::yield();
    }

    // Let the audio thread reach the newest record before stopping it.
    while (lastMark.load() != 3000)
        std::this_thread::yield();
    running = false;
    audio.join();

    EXPECT_EQ (tornReads.load(), 0);
    EXPECT_GT (blocks.load(), 0);
    EXPECT_GT (switches.load(), 0);
    // Nothing piles up: the newest record and at most the two the audio thread announced.
    EXPECT_LE (handOver.getNumHeldRecords(), 3);
}
