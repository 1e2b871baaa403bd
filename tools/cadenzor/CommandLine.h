#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace cadenzor
{
/** One option of a command, as its help lists it. */
struct OptionUsage
{
    const char* name;        // "--block"
    const char* value;       // what follows it, as the usage writes it ("N"); nullptr for a switch
    const char* description; // one line
};

/** How a command is called, written once beside the command: the forms of its command line,
    what it does and every option it takes. The command line is read by this (an option it does
    not list is refused) and the help is printed from it, so neither can drift from the other. */
struct CommandUsage
{
    const char* name;
    std::vector<const char*> forms; // what follows `cadenzor NAME`, options included; \n breaks a line
    const char* summary;
    std::vector<OptionUsage> options;
    /** The exit status of a failure: a command whose status 1 has a meaning of its own (a check
        that found something) fails with another. */
    int failureStatus = 1;
};

/** A command's arguments as its usage reads them: every option with its value, in the order
    given (a later one overrides an earlier), and the rest. */
struct CommandLine
{
    struct Option
    {
        juce::String name, value;
    };
    std::vector<Option> options;
    juce::StringArray positional;
    bool helpAsked = false;
};

/** Fails on an option the usage does not list and on an option missing its value. The argument
    after an option that takes a value is its value, whatever it looks like; anything else not
    starting with `--` is positional; `-h` or `--help` asks for the help. */
CommandLine readCommandLine (const CommandUsage& usage, const juce::StringArray& args);

/** Each form as `cadenzor NAME ...`, a line broken where the form breaks it, indented after. */
juce::String synopsis (const CommandUsage& usage);

/** What `cadenzor NAME --help` prints: the synopsis, the summary and the options. */
juce::String commandHelp (const CommandUsage& usage);
} // namespace cadenzor
