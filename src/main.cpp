/*
 * Hands the process arguments straight to the application's run function.
 */
#include "app/entry.h"

int main(int argc, char** argv) { app::run(argc, argv); }
