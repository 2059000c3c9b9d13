/*
 * Passes main_entry no window or video function; such runs are handed over.
 */
#include "corvane_gui/startup/cli.h"

int main(int argc, char** argv) { return corvane::main_entry(argc, argv, {}); }
