// The model's function list (which items and ranges the setup tool may set)
// and the application of the command line's option/value pairs.
#pragma once

#include "src_header/qvfiletool.h"

// 0 when the file could be read, else 1 (reported with the path).
int LoadFuncFile(const char* pszPath, RcInfo* pRcInfo);
// "{item,item,...}": marks each named item selectable.  0 when at least one
// token named an item, -1 otherwise or when the list is malformed.
int EntrySelectItems(int nId, const char* pszValue, RcInfo* pRcInfo);
// "{"min~max"}": records the range (either order).  0, or -1 when malformed.
int EntrySelectRange(int nId, const char* pszValue, RcInfo* pRcInfo);
// Applies argv[1], argv[2] / argv[3], argv[4] ... in order; 0, or the error
// code (2, 11, 12) of the first refused pair, already reported.
int ApplyCommandParameters(int argc, char** argv, RcInfo* pRcInfo);
