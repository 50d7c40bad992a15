// streamview: the stream viewer's program.
#include <cstdio>

#include "tools/streamview/streamview_cli.h"

int main(int argc, char** argv) { return RunStreamView(argc, argv, stdout, stderr); }
