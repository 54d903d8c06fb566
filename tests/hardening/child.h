#pragma once
// A run of a program that the test talks to while it runs, as a host does: its
// standard input written a piece at a time, its lines awaited, a signal sent, the
// descriptors it holds counted. Every wait has a limit, so a hung run fails the
// test instead of stopping it.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "support/run.h"

class Child {
public:
    Child(const std::string& program, const std::vector<std::string>& args);
    ~Child();  // a run still going is killed with everything it started
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Writes text to the child's standard input; false when it no longer reads.
    bool send(std::string_view text);
    void closeInput();
    // Waits until a line that want accepts has come; false when the run ended
    // first or limit passed.
    bool waitForLine(const std::function<bool(const std::string&)>& want,
                     std::chrono::milliseconds limit = std::chrono::seconds(60));
    void signal(int number);
    // How many descriptors the child holds open now; -1 when it is gone.
    int openDescriptors() const;
    // Closes the input, reads to the end and waits; a run still going after limit
    // is killed and says so on its standard error, as runProgram does.
    RunResult finish(std::chrono::milliseconds limit = std::chrono::seconds(60));

    const std::string& out() const { return result.out; }

private:
    // Reads what has come on standard output and error, waiting at most wait ms.
    void pump(int wait);

    pid_t pid = -1;
    int in = -1, outFd = -1, errFd = -1;
    size_t seen = 0;  // how much of out the line waits have looked at
    bool finished = false;
    RunResult result;
};
