#pragma once
// The fuzz input as a command line: arguments separated by NUL bytes, as no
// argument of a real command line can hold one.
#include <cstdint>
#include <string>
#include <vector>

inline std::vector<std::string> argumentsOf(const uint8_t* data, size_t size) {
    std::vector<std::string> args;
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    if (size > 0 && data[size - 1] != 0) args.push_back(std::move(current));
    return args;
}
