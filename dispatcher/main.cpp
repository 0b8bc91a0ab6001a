/*
 * Process entry point; dispatcher_main is declared not to return.
 */
#include "dispatcher/dispatcher.h"

int main(int argc, char** argv) { dispatcher_main(argc, argv); }
