// Entry of the setup tool: model from the program name, function list,
// resource file, usage listing or option application and rewrite.
#pragma once

#include <cstddef>
#include <cstdio>

#include "src_header/qvfiletool.h"

int SetupToolMain(int argc, char** argv);

// First row of ModelTable whose lower-case model name occurs in the program
// name, or null.
const ModelRow* FindModelByProgram(const char* pszProgram);
// The per-model paths under the installed data folder.  0, or -1 when the
// path did not fit (the buffer then holds a cut, terminated text).
int BuildFuncPath(char* pszBuf, size_t nSize, const char* pszName);
int BuildRcPath(char* pszBuf, size_t nSize, const char* pszName);
// The usage listing of every option and item; returns 0.
int PrintUsage(const char* pszProgram, FILE* pOut, const char* pszPrinter);
