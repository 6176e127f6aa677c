/*
 * Passes the arguments, without the program name, and the standard streams to Main, whose result
 * becomes the exit status.
 */
#include <iostream>
#include <string>
#include <vector>

#include "qenDuvoUtil/entry.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return qenduvoutil::Main(args, std::cout, std::cerr);
}
