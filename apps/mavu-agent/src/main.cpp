/*
 * Hands the command line to mavu_agent::main and returns its result.
 */
#include "mavu_agent/program.hpp"

int main(int argc, char** argv) { return mavu_agent::main(argc, argv); }
