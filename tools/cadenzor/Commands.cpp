#include "Commands.h"

#include "CommandError.h"
#include "commands/CommandList.h"

namespace cadenzor
{
namespace
{
    const char* usage =
        "usage: cadenzor <command> [options]\n"
        "  info [--rate HZ]                              plug-in description as JSON\n"
        "  render IN OUT [--param ID=VALUE ...] [--block N] [--bits 16|24|32]\n"
        "                                                master a file offline\n"
        "  master IN OUT [--target club|signature|streaming] [--ceiling exact|safe]\n"
        "         [--amount PERCENT] [--match PERCENT] [--listen-from SECONDS]\n"
        "         [--param ID=VALUE ...] [--report FILE.json|FILE.html] [--block N]\n"
        "         [--single-pass]\n"
        "                                                listen, fit and master a song\n"
        "  master IN... FOLDER [--jobs N] [--format wav|flac|aiff|ogg] [options as above, but --report]\n"
        "                                                master several songs into FOLDER, N at a time\n"
        "  analyze FILE [--json] [--html OUT.html]       loudness, true peak and band levels\n"
        "  demo [DIR]                                    render the built-in demo clip\n";

} // namespace

int runCommand (const juce::StringArray& args, std::ostream& out, std::ostream& err)
{
    if (args.isEmpty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help")
    {
        (args.isEmpty() ? err : out) << usage;
        return args.isEmpty() ? 2 : 0;
    }

    const auto command = args[0];
    juce::StringArray rest (args);
    rest.remove (0);

    try
    {
        if (command == "info")
            return infoCommand (rest, out);
        if (command == "render")
            return renderCommand (rest, out, err);
        if (command == "master")
            return masterCommand (rest, out, err);
        if (command == "analyze")
            return analyzeCommand (rest, out, err);
        if (command == "demo")
            return demoCommand (rest, out, err);
        fail ("unknown command '" + command + "' (try 'cadenzor --help')");
    }
    catch (const CommandError& e)
    {
        err << "cadenzor: error: " << e.message << "\n";
        return 1;
    }
}
} // namespace cadenzor
