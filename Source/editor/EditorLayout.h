#pragma once

#include <juce_core/juce_core.h>

namespace cadenzor::layout
{
/** The page is designed at 1280 x 880; the window keeps that shape at every size. */
inline constexpr int designWidth = 1280;
inline constexpr int designHeight = 880;

inline constexpr int defaultWidth = 960, defaultHeight = 660;
inline constexpr int minimumWidth = 768, minimumHeight = 528;
inline constexpr int maximumWidth = 1600, maximumHeight = 1100;

/** The window height that keeps the design's shape; halves go to the even neighbour. */
inline int heightForWidth (int width) noexcept
{
    return juce::roundToInt (width * (double) designHeight / (double) designWidth);
}
} // namespace cadenzor::layout
