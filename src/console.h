#pragma once
// The two ways the tool talks to its host: one line out, or one error line and exit.
#include <string_view>

// Writes text plus a line feed to descriptor 1 in one write, so lines said from
// different threads never mix.
void say(std::string_view text);

// Says "error " and the message with its line feeds flattened to blanks, then ends
// the process with status 1. Callable from any thread.
[[noreturn]] void fail(std::string_view message);

// Ends the process with status 0 once the command's final lines are said.
[[noreturn]] void succeed();
