#pragma once
// The codec libraries live in a module of their own (libkestrum-media-av.so, next
// to the program), loaded the first time a command needs it, so that commands
// which never touch a movie's samples never pay the libraries' start-up time.
#include <string>

namespace media {

inline constexpr const char* moduleFileName = "libkestrum-media-av.so";

// The address of the module's exported function name, loading the module on first
// use; nullptr, with a one-line reason in error, when the module cannot be loaded
// or lacks the function.
void* moduleFunction(const char* name, std::string& error);

// Loads the module and the libraries it pulls in now: a job does it before it
// gives up opening files (process/sandbox.h). A failure waits for the first
// moduleFunction, which reports it where the job first needs the module.
void loadModule();

}  // namespace media
