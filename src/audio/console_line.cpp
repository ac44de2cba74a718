/*
 * Composes each diagnostic line in memory, then hands it to standard output in one write followed
 * by a flush.
 */
#include "audio/console_line.h"

#include <cstdio>
#include <string>

namespace tellwise {

void print_console_line(std::string_view text) {
    print_console_line("[Tellwise]", text);
}

void print_console_line(std::string_view prefix, std::string_view text) {
    std::string line(prefix);
    line += ' ';
    line.append(text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

}  // namespace tellwise
