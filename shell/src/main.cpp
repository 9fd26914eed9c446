/*
 * Hands the arguments after the program name to run_client and exits with its result.
 */
#include <string>
#include <vector>

#include "startup.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return tarvo::shell::run_client(args);
}
