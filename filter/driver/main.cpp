// rasterfilter: PPM pages in, the printer's command stream out.
#include "filter/driver/entry.h"

int main(int argc, char** argv) { return FilterMain(argc, argv); }
