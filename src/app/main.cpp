/*
 * Hands the command line to the application and returns its exit code.
 */
#include "app/app.hpp"

int main(int argc, char** argv) {
  return tolvane::run(argc, argv);
}
