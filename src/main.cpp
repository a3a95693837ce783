#include "app/entry.h"

int main(int argc, char** argv) { lib::run(argc, argv); }
