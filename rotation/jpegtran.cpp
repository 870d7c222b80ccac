// jpegtran's command lines: the operation's words, then what the run needs.
// No path is ever on them: the picture comes and goes through the tool's
// standard input and output, so that it opens no name of its own.
#include <vector>

#include "../platform/platform.h"
#include "steps.h"

// "rotate 90" -> "-rotate", "90"; "transpose" -> "-transpose"; then
// `options`. The strings live in `words`; `args` ends in a null.
static void OperationArguments(const char* operation, const char* const* options, std::vector<std::string>* words,
                               std::vector<const char*>* args)
{
    std::string first = std::string("-") + operation;
    size_t blank = first.find(' ');
    words->push_back(first.substr(0, blank));
    if (blank != std::string::npos)
        words->push_back(first.substr(blank + 1));
    for (const std::string& word : *words)
        args->push_back(word.c_str());
    for (const char* const* option = options; *option != nullptr; option++)
        args->push_back(*option);
    args->push_back(nullptr);
}

int RunJpegtran(const std::string& toolPath, const char* operation, HeldFile* input, HeldFile* copy)
{
    static const char* const options[] = {"-copy", "all", nullptr};
    std::vector<std::string> words;
    std::vector<const char*> args;
    OperationArguments(operation, options, &words, &args);
    return RunTool(ShortPathOf(toolPath.c_str()).c_str(), args.data(), input, copy);
}

int TurnJpegBytes(const std::string& toolPath, const char* operation, const char* const* options,
                  const unsigned char* jpeg, size_t length, std::string* turned)
{
    std::vector<std::string> words;
    std::vector<const char*> args;
    OperationArguments(operation, options, &words, &args);
    return RunToolOnBytes(ShortPathOf(toolPath.c_str()).c_str(), args.data(), jpeg, length, turned);
}
