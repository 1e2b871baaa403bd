#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace cadenzor
{
/** A file the tool writes on its way to a result (a pass of a master, a decoded song, the tone
    tape, a report or master before it takes its name) and never leaves behind: it is deleted
    when dropped, and also when the tool is interrupted (`Interruption.h`).

    Every scratch file is known by name before it exists, and is created, opened for writing and
    moved into place only here, under the lock the interruption holds while it deletes them: so
    none is made or renamed after that sweep, whichever thread was about to. */
class ScratchFile
{
public:
    /** A name of its own beside `target`, as `NAME_temp1a2b3c4d.ext`; nothing is created yet. */
    explicit ScratchFile (const juce::File& target);
    /** Deletes the file; any stream writing to it must be closed first. */
    ~ScratchFile();

    const juce::File& getFile() const noexcept { return file; }

    /** Creates the file, or empties it, and opens it for writing from the start; nothing when it
        cannot be opened. */
    std::unique_ptr<juce::FileOutputStream> createOutputStream();

    /** Renames the finished file over the target in one step: whenever the tool is stopped, the
        target is either as it was or this file whole. */
    bool moveToTarget();

    JUCE_DECLARE_NON_COPYABLE (ScratchFile)

private:
    juce::File target, file;
    bool moved = false;
};

/** Deletes every scratch file there is and keeps any other from being made, renamed or let go
    until the process ends, which it must do straight after: for the interruption alone. */
void removeEveryScratchFileForGood();
} // namespace cadenzor
