/*
 * Hands the arguments to RunFrontEnd and exits with its code.
 */
#include "door32/front_end.h"

int main(int argc, char** argv) { return door32::RunFrontEnd(argc, argv); }
