#include "ScratchFile.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace cadenzor
{
namespace
{
    /** Every scratch file's path while it may exist. Never destroyed, so an interruption while
        the process ends still finds it whole. */
    struct Registry
    {
        std::mutex lock;
        std::vector<std::string> paths;
        juce::Random random;
    };

    Registry& registry()
    {
        static auto* const instance = new Registry();
        return *instance;
    }

    std::string pathOf (const juce::File& f) { return f.getFullPathName().toStdString(); }

    void forget (Registry& r, const juce::File& f)
    {
        const auto found = std::find (r.paths.begin(), r.paths.end(), pathOf (f));
        if (found != r.paths.end())
            r.paths.erase (found);
    }
} // namespace

ScratchFile::ScratchFile (const juce::File& targetFile)
    : target (targetFile)
{
    auto& r = registry();
    const std::scoped_lock held (r.lock);
    // Batch threads make scratch files side by side, the tone tape's under one name: the name
    // is drawn and claimed in one step.
    do
        file = target.getSiblingFile (target.getFileNameWithoutExtension() + "_temp" + juce::String::toHexString (r.random.nextInt())
                                      + target.getFileExtension());
    while (file.exists() || std::find (r.paths.begin(), r.paths.end(), pathOf (file)) != r.paths.end());
    r.paths.push_back (pathOf (file));
}

ScratchFile::~ScratchFile()
{
    // Deleted before it is forgotten, so an interruption in between still deletes it.
    if (! moved)
        file.deleteFile();
    auto& r = registry();
    const std::scoped_lock held (r.lock);
    forget (r, file);
}

std::unique_ptr<juce::FileOutputStream> ScratchFile::createOutputStream()
{
    const std::scoped_lock held (registry().lock);
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (! stream->openedOk() || ! stream->setPosition (0) || stream->truncate().failed())
        return nullptr;
    return stream;
}

bool ScratchFile::moveToTarget()
{
    auto& r = registry();
    const std::scoped_lock held (r.lock);
    if (std::rename (pathOf (file).c_str(), pathOf (target).c_str()) != 0)
        return false;
    forget (r, file);
    moved = true;
    return true;
}

void removeEveryScratchFileForGood()
{
    auto& r = registry();
    r.lock.lock(); // never let go: the process ends holding it
    for (const auto& path : r.paths)
        ::unlink (path.c_str());
}
} // namespace cadenzor
