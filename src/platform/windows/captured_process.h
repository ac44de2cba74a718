#pragma once
// Running a console program without a window and capturing what it prints.
#include <filesystem>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace tellwise::platform {

struct CapturedOutput {
    int exit_code = -1;
    std::string out;  // standard output as the program wrote it
    std::string err;  // standard error
    bool stopped = false;  // ended early on a stop request
};

// Starts `program` with `arguments` (quoted for its command line, never
// through a shell), no console window, standard input on the null device,
// the inherited environment plus `environment`, and waits for its end. A
// stop request ends the program and anything it started. Throws
// std::system_error when it cannot be started.
CapturedOutput run_captured(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                            const std::vector<std::pair<std::string, std::string>>& environment,
                            std::stop_token stop);

}  // namespace tellwise::platform
