// Windows command-line quoting by the rules the C runtime splits by.
#include "command_line.h"

#include <cstring>

std::string QuoteArgument(const std::string& argument)
{
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos)
        return argument;

    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            backslashes++;
            continue;
        }
        if (c == '"') {
            // 2n+1 backslashes before a quote give n backslashes and the quote.
            quoted.append(2 * backslashes + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        backslashes = 0;
        quoted += c;
    }
    // Before the closing quote, 2n backslashes give n.
    quoted.append(2 * backslashes, '\\');
    quoted += '"';
    return quoted;
}

std::string BuildCommandLine(const char* program, const char* const* args)
{
    std::string line;
    if (strpbrk(program, " \t") != nullptr || program[0] == '\0')
        line = std::string("\"") + program + "\"";
    else
        line = program;
    for (const char* const* arg = args; *arg != nullptr; arg++) {
        line += ' ';
        line += QuoteArgument(*arg);
    }
    return line;
}
