// Entry of the desktop program.
#include "program.h"

int main(int argc, char** argv) { return korvala::desktop::run_program(argc, argv); }
