// Entry of the setup tool: model from the program name, function list,
// resource file, usage listing or option application and rewrite.
#pragma once

int SetupToolMain(int argc, char** argv);
