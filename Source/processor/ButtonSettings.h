#pragma once

#include "chain/ChainSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace cadenzor
{
/** Sets the parameters as "Click To Master Now!" leaves them once its listen has ended: every
    stage on, the master heard, and the main knobs and trims at their signature positions
    (voicing::switchedOnByTheButton, voicing::signaturePositions). A master the tool makes starts
    from here. Message thread. */
void applyButtonSettings (juce::AudioProcessorValueTreeState& parameters);

/** `settings` with the main knobs and trims at the signature positions the button's glide
    leaves them at. */
ChainSettings atSignaturePositions (ChainSettings settings) noexcept;
} // namespace cadenzor
