/*
 * Process entry point that passes the command line unchanged to butler_main.
 */
#include "butler/butler.h"

int main(int argc, char** argv) { butler_main(argc, argv); }
