// Writing the resource file back.
#pragma once

#include <cstdio>

#include "src_header/qvfiletool.h"

// Writes the line (or, for RResolution, the two lines) of one parameter.
// 0 on success, -1 when the stream refused the text or the parameter has no
// current item; IDs outside 0..21 write nothing and return 0.
int WriteParamLine(FILE* pFile, int nId, RcInfo* pRcInfo);
// Writes the section line and every parameter to a stream; 0 or -1.
int WriteRcContent(FILE* pFile, RcInfo* pRcInfo);
// What follows the resource file's name in its temporaries' names, before
// the six characters that make each run's name its own.
constexpr const char* kRcTempStem = ".new";

// Replaces the file at pszPath with the store's content in one step: the
// new text goes to a temporary file of its own (pszPath".new." and six
// characters) in the same folder, which is renamed over the old one, so
// readers see either the old or the new file (mode 0644), never a missing
// or partial one.  0, or 1 after "cannot open file" with the path; on
// failure the file at pszPath is untouched.
int WriteRcFile(const char* pszPath, RcInfo* pRcInfo);
// Removes the temporaries that killed runs left beside pszPath.  Only for
// a caller that holds the folder's lock: a live run's temporary is then
// never among them.
void RemoveStaleTemporaries(const char* pszPath);
// The tool's rewrite, under the folder's lock: clears what killed runs
// left, keeps the current file under pszPath".old" while the new one is
// written, then drops the ".old" name.  0 or 1 (reported).
int ReplaceRcFile(const char* pszPath, RcInfo* pRcInfo);
