// Windows command lines: a child gets one string, which its C runtime splits
// into argv again. Portable code, so that both builds test it.
#pragma once

#include <string>

// `argument` quoted so that the C runtime's splitting gives it back whole and
// unaltered: empty arguments and any holding a blank, tab, line end or quote
// go in quotes; a run of backslashes before a quote or the closing quote is
// doubled; inner quotes are escaped.
std::string QuoteArgument(const std::string& argument);

// The command line for `program` and `args` (null-terminated). The program
// name is split by other rules (no backslash escapes), so it is only put in
// quotes, which a Windows path cannot hold.
std::string BuildCommandLine(const char* program, const char* const* args);
