#pragma once

#include "CommandLine.h"

#include <ostream>

/* Each command's usage and the function that runs it, in a file of its own under commands/. The
   function does the work on the command line its usage read and prints the result; a failure
   throws CommandError, which the dispatcher turns into one line and the usage's failure status. */
namespace cadenzor
{
using CommandFunction = int (*) (const CommandLine& line, std::ostream& out, std::ostream& err);

extern const CommandUsage infoUsage, renderUsage, masterUsage, analyzeUsage, demoUsage, checkUsage;

int infoCommand (const CommandLine& line, std::ostream& out, std::ostream& err);
int renderCommand (const CommandLine& line, std::ostream& out, std::ostream& err);
int masterCommand (const CommandLine& line, std::ostream& out, std::ostream& err);
int analyzeCommand (const CommandLine& line, std::ostream& out, std::ostream& err);
int demoCommand (const CommandLine& line, std::ostream& out, std::ostream& err);
int checkCommand (const CommandLine& line, std::ostream& out, std::ostream& err);
} // namespace cadenzor
