#include "Arguments.h"
#include "CommandError.h"
#include "DeliveryCheck.h"
#include "commands/CommandList.h"

namespace cadenzor
{
/** Exit status 1 is the check's answer (something is flagged), so a delivery script can tell
    it from a file that could not be checked at all. */
constexpr int checkFailureStatus = 2;

const CommandUsage checkUsage {
    "check",
    { "FILE [--json]" },
    "What streaming services make of a file: each one's gain, and the true peak after AAC, Opus and MP3 (exit 1: over -1 dBTP; 2: error)",
    { { "--json", nullptr, "prints the figures as JSON" } },
    checkFailureStatus
};

int checkCommand (const CommandLine& line, std::ostream& out, std::ostream&)
{
    auto asJson = false;
    for (const auto& option : line.options)
        asJson = asJson || option.name == "--json";
    if (line.positional.size() != 1)
        fail ("check needs one audio file");

    const auto check = checkDelivery (fileArgument (line.positional[0]));
    if (asJson)
        out << juce::JSON::toString (deliveryJson (check)) << "\n";
    else
        printDeliveryTable (out, check);
    return check.flagged() ? 1 : 0;
}
} // namespace cadenzor
