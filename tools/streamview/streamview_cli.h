// The streamview command line: listing, checking and pictures of a stream.
#pragma once

#include <cstdio>

// Exit statuses of the viewer.
constexpr int kViewOk = 0;          // listed, or checked without faults
constexpr int kViewFaults = 1;      // --check found something wrong
constexpr int kViewFailed = 2;      // usage error, unreadable input, unwritable picture

// Runs the viewer with its command line; the listing and the check report
// go to pOut, errors to pErr.
int RunStreamView(int argc, char** argv, FILE* pOut, FILE* pErr);
