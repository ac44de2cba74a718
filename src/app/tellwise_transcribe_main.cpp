// tellwise-transcribe: see transcribe_tool/transcribe_command.h.
#include <unistd.h>

#include <iostream>

#include "transcribe_tool/transcribe_command.h"
#include "whisper/openmp_environment.h"

int main(int argc, char** argv) {
    // Comes first: a restart begins the program again, so earlier work would be repeated.
    tellwise::platform::restart_with_load_time_environment(argv, tellwise::whisper::openmp_load_time_environment());
    std::vector<std::string> args(argv + 1, argv + argc);
    // False when stderr is redirected to a file or pipe, whatever stdout is.
    return tellwise::TranscribeCommand::run(args, std::cout, std::cerr, isatty(STDERR_FILENO) == 1);
}
