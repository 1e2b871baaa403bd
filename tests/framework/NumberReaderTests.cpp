#include "processor/CadenzorProcessor.h"
#include "processor/Parameters.h"

#include <gtest/gtest.h>

#include <cmath>

// The framework reads every number of a saved state and of the page's messages. An exponent or
// an integer longer than its int used to overflow (undefined behaviour, and in practice a
// wrapped, arbitrary value): 1e4294967297 read as 10, a 23-digit integer as garbage.
TEST (NumberReaders, LongExponentsMeanInfinityOrZero)
{
    struct Case
    {
        const char* text;
        double expected;
    };
    const auto inf = std::numeric_limits<double>::infinity();
    for (const auto c : { Case { "1e4294967297", inf },
                          Case { "-2.5e99999999999999999999", -inf },
                          Case { "1e-4294967297", 0.0 },
                          Case { "7e00000000000000000000000003", 7000.0 },
                          Case { "0.5", 0.5 } })
        EXPECT_EQ (juce::String (c.text).getDoubleValue(), c.expected) << c.text;
}

TEST (NumberReaders, JsonIntegersTooLongForSixtyFourBitsAreReadAsDoubles)
{
    const auto big = juce::JSON::parse ("[12345678901234567890123, -99999999999999999999, 9223372036854775807]");
    ASSERT_EQ (big.size(), 3);
    EXPECT_DOUBLE_EQ ((double) big[0], 1.2345678901234567890123e22);
    EXPECT_DOUBLE_EQ ((double) big[1], -1.0e20);
    EXPECT_EQ ((juce::int64) big[2], std::numeric_limits<juce::int64>::max());
}

// A damaged project whose value has such an exponent: the parameter must not take a wrapped value.
TEST (NumberReaders, ASavedValueWithAnOverlongExponentIsNotTakenAsAnotherNumber)
{
    CadenzorProcessor saved;
    juce::MemoryBlock blob;
    saved.getStateInformation (blob);
    const auto amountId = cadenzor::parameterId ("amount");

    auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    ASSERT_NE (xml, nullptr);
    for (auto* param : xml->getChildIterator())
        if (param->getStringAttribute ("id") == amountId)
            param->setAttribute ("value", "1e4294967297");

    juce::MemoryBlock damaged;
    juce::AudioProcessor::copyXmlToBinary (*xml, damaged);

    CadenzorProcessor restored;
    auto* amount = restored.getParameters()[(int) cadenzor::parameterIndex ("amount")];
    const auto before = amount->getValue();
    restored.setStateInformation (damaged.getData(), (int) damaged.getSize());
    // 1e4294967297 is not a finite number: the default stays. Wrapped, it read as 10.
    EXPECT_EQ (amount->getValue(), before);
}
