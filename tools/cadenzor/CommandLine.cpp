#include "CommandLine.h"

#include "CommandError.h"

namespace cadenzor
{
namespace
{
    const OptionUsage* findOption (const CommandUsage& usage, const juce::String& name)
    {
        for (const auto& option : usage.options)
            if (name == option.name)
                return &option;
        return nullptr;
    }
} // namespace

CommandLine readCommandLine (const CommandUsage& usage, const juce::StringArray& args)
{
    CommandLine line;
    juce::String error; // the first one; help asked for anywhere comes before it
    const auto note = [&error] (const juce::String& message)
    {
        if (error.isEmpty())
            error = message;
    };
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        const auto* option = findOption (usage, arg);
        if (arg == "-h" || arg == "--help")
            line.helpAsked = true;
        else if (! arg.startsWith ("--"))
            line.positional.add (arg);
        else if (option == nullptr)
            note ("unknown option for " + juce::String (usage.name) + ": '" + arg + "'");
        else if (option->value == nullptr)
            line.options.push_back ({ arg, {} });
        else if (i + 1 < args.size())
            line.options.push_back ({ arg, args[++i] });
        else
            note (arg + " needs a value (" + option->value + ")");
    }
    if (error.isNotEmpty() && ! line.helpAsked)
        fail (error);
    return line;
}

juce::String synopsis (const CommandUsage& usage)
{
    juce::String text;
    const auto command = "cadenzor " + juce::String (usage.name);
    const auto indent = "\n" + juce::String::repeatedString (" ", command.length() + 1);
    for (const auto* form : usage.forms)
        text << command << " " << juce::String (form).replace ("\n", indent) << "\n";
    return text;
}

juce::String commandHelp (const CommandUsage& usage)
{
    auto width = 0;
    std::vector<std::pair<juce::String, juce::String>> rows;
    for (const auto& option : usage.options)
        rows.emplace_back (juce::String (option.name) + (option.value != nullptr ? " " + juce::String (option.value) : juce::String()),
                           option.description);
    rows.emplace_back ("-h, --help", "print this help");
    for (const auto& row : rows)
        width = std::max (width, row.first.length());

    auto text = "usage: " + synopsis (usage).replace ("\n", "\n       ").trimEnd() + "\n\n" + usage.summary + "\n\noptions:\n";
    for (const auto& [name, description] : rows)
        text += "  " + name.paddedRight (' ', width) + "  " + description + "\n";
    return text;
}
} // namespace cadenzor
