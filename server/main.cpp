// The txpager program.
#include <iostream>

#include "server/command.h"

// Hands the arguments to runCommandLine, whose result becomes the exit status.
int main(int argc, char** argv) {
  return server::runCommandLine(argc, argv, std::cout, std::cerr);
}
