#include "Commands.h"

#include "CommandError.h"
#include "commands/CommandList.h"

namespace cadenzor
{
namespace
{
    struct Command
    {
        const CommandUsage& usage;
        CommandFunction run;
    };

    const std::vector<Command>& commands()
    {
        static const std::vector<Command> list { { infoUsage, infoCommand },
                                                 { renderUsage, renderCommand },
                                                 { masterUsage, masterCommand },
                                                 { analyzeUsage, analyzeCommand },
                                                 { demoUsage, demoCommand },
                                                 { checkUsage, checkCommand } };
        return list;
    }

    const Command* findCommand (const juce::String& name)
    {
        for (const auto& command : commands())
            if (name == command.usage.name)
                return &command;
        return nullptr;
    }

    juce::String overallHelp()
    {
        juce::String text = "usage: cadenzor COMMAND [ARGUMENTS]   (cadenzor COMMAND --help: the command's options)\n"
                            "       cadenzor --version\n";
        for (const auto& command : commands())
            text += "\n" + synopsis (command.usage) + "    " + command.usage.summary + "\n";
        return text;
    }
} // namespace

int runCommand (const juce::StringArray& args, std::ostream& out, std::ostream& err)
{
    const auto first = args[0];
    if (args.isEmpty() || first == "--help" || first == "-h" || (first == "help" && args.size() == 1))
    {
        (args.isEmpty() ? err : out) << overallHelp();
        return args.isEmpty() ? 2 : 0;
    }
    if (first == "--version")
    {
        out << "cadenzor " << JucePlugin_VersionString << "\n";
        return 0;
    }

    const Command* command = nullptr;
    try
    {
        // `cadenzor help COMMAND` is `cadenzor COMMAND --help`.
        const auto name = first == "help" ? args[1] : first;
        command = findCommand (name);
        if (command == nullptr)
            fail ("unknown command '" + name + "' (try 'cadenzor --help')");

        juce::StringArray rest (args);
        rest.remove (0);
        const auto line = readCommandLine (command->usage, first == "help" ? juce::StringArray ("--help") : rest);
        if (line.helpAsked)
        {
            out << commandHelp (command->usage);
            return 0;
        }
        return command->run (line, out, err);
    }
    catch (const CommandError& e)
    {
        err << "cadenzor: error: " << e.message << "\n";
        return command != nullptr ? command->usage.failureStatus : 1;
    }
}
} // namespace cadenzor
