// setuptool: edits the printer's default settings file.
#include "setuptool/setup_main.h"

int main(int argc, char** argv) { return SetupToolMain(argc, argv); }
