#pragma once
// The host script that the PowerShell session runs, embedded line by line.

#include <cstddef>
#include <string>

extern const char* const ScriptLines[];
extern const std::size_t ScriptLineCount;

// The script's lines joined with CR LF, with one more CR LF after the last.
std::string BuildScriptText();
