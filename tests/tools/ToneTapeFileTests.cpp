#include "cadenzor/ToneTapeFile.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
class ToneTapeFile : public ::testing::Test
{
protected:
    void SetUp() override { folder.createDirectory(); }
    void TearDown() override { folder.deleteRecursively(); }

    /** Values whose every bit must come back: a wide range of sizes, signs and a negative zero. */
    static std::vector<double> values (std::size_t count, double seed)
    {
        std::vector<double> v (count);
        for (std::size_t i = 0; i < count; ++i)
            v[i] = std::sin (seed * (double) (i + 1)) * std::pow (10.0, (double) (i % 13) - 8.0);
        v[count / 2] = -0.0;
        return v;
    }

    /** Records `count` pairs in pieces of the given lengths, over and over. */
    static void record (cadenzor::ToneTapeFile& tape, const std::vector<double>& left, const std::vector<double>& right, std::initializer_list<std::size_t> pieces)
    {
        tape.startRecording();
        for (std::size_t done = 0, k = 0; done < left.size(); ++k)
        {
            const auto n = std::min (*(pieces.begin() + (std::ptrdiff_t) (k % pieces.size())), left.size() - done);
            tape.record (left.data() + done, right.data() + done, n);
            done += n;
        }
    }

    /** Plays `count` pairs back in pieces of `piece`. */
    static std::pair<std::vector<double>, std::vector<double>> play (cadenzor::ToneTapeFile& tape, std::size_t count, std::size_t piece)
    {
        std::vector<double> left (count, 1.0), right (count, 1.0);
        tape.startPlaying();
        for (std::size_t done = 0; done < count; done += piece)
            tape.play (left.data() + done, right.data() + done, std::min (piece, count - done));
        return { left, right };
    }

    static bool sameBits (const std::vector<double>& a, const std::vector<double>& b)
    {
        return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (double)) == 0;
    }

    juce::File folder = cadenzor::test::uniqueTempFolder ("cadenzor-tape");
};
} // namespace

// A pass's pairs come back bit for bit, in whatever pieces they were recorded and are played,
// as often as the passes play them; the file goes with the tape.
TEST_F (ToneTapeFile, GivesBackEveryPairAsRecordedForEveryPass)
{
    const std::size_t count = 100'003; // several chunks and a part of one
    const auto left = values (count, 0.37), right = values (count, 1.91);
    {
        cadenzor::ToneTapeFile tape (folder);
        record (tape, left, right, { 64, 1, 40'000, 333 });
        ASSERT_TRUE (tape.finishRecording());
        ASSERT_TRUE (tape.canPlay());

        for (const std::size_t piece : { std::size_t { 64 }, std::size_t { 7 }, std::size_t { 50'000 } })
        {
            SCOPED_TRACE (piece);
            const auto [playedLeft, playedRight] = play (tape, count, piece);
            EXPECT_TRUE (tape.playedWhole());
            EXPECT_TRUE (sameBits (playedLeft, left));
            EXPECT_TRUE (sameBits (playedRight, right));
        }

        // Recorded again, for another song, it holds only the new pairs.
        const auto shorter = values (1000, 2.5);
        record (tape, shorter, shorter, { 64 });
        ASSERT_TRUE (tape.finishRecording());
        const auto [again, unused] = play (tape, shorter.size(), 64);
        EXPECT_TRUE (tape.playedWhole());
        EXPECT_TRUE (sameBits (again, shorter));
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 1);
    }
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 0) << "no scratch file left behind";
}

// A tape that could not be kept whole is never played, and a pass that got anything but the
// recording says so, so the master is rendered without it.
TEST_F (ToneTapeFile, ATapeThatCannotBeKeptOrReadBackSaysSo)
{
    const auto pairs = values (5000, 0.7);
    {
        cadenzor::ToneTapeFile tape (folder.getChildFile ("no such folder"));
        record (tape, pairs, pairs, { 64 });
        EXPECT_FALSE (tape.finishRecording());
        EXPECT_FALSE (tape.canPlay());
    }

    cadenzor::ToneTapeFile tape (folder);
    record (tape, pairs, pairs, { 64 });
    ASSERT_TRUE (tape.finishRecording());

    // One pair more than was recorded: the pass ran past the tape, and hears silence there.
    const auto [longer, unused] = play (tape, pairs.size() + 1, 64);
    EXPECT_FALSE (tape.playedWhole());
    EXPECT_EQ (longer.back(), 0.0);
    // One pair fewer: the pass did not line up with the recording either.
    play (tape, pairs.size() - 1, 64);
    EXPECT_FALSE (tape.playedWhole());

    // The file cut short under the tape, as a disk might lose it; and then gone.
    const auto files = folder.findChildFiles (juce::File::findFiles, false);
    ASSERT_EQ (files.size(), 1);
    juce::MemoryBlock recorded;
    ASSERT_TRUE (files[0].loadFileAsData (recorded));
    ASSERT_TRUE (files[0].replaceWithData (recorded.getData(), recorded.getSize() / 2));
    play (tape, pairs.size(), 64);
    EXPECT_FALSE (tape.playedWhole());
    ASSERT_TRUE (files[0].deleteFile());
    play (tape, pairs.size(), 64);
    EXPECT_FALSE (tape.playedWhole());
}
