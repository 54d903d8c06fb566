#pragma once
// The two ways the tool talks to its host: one line out, or one error line and exit.
#include <span>
#include <string>
#include <string_view>

// Writes text plus a line feed to descriptor 1 in one write, so lines said from
// different threads never mix.
void say(std::string_view text);

// Says "error " and the message with its line feeds flattened to blanks, then ends
// the process with status 1. Callable from any thread.
[[noreturn]] void fail(std::string_view message);

// Says the command's final lines and ends the process with status 0. Once it has
// begun, no failure from another thread (or a signal) comes between them, nor
// after them.
[[noreturn]] void succeed(std::span<const std::string> finalLines = {});

// What fail does first, before its error line goes out: undoing what a failed
// run must not leave behind (its partial output). Set once the thing exists.
void setFailCleanup(void (*cleanup)());
