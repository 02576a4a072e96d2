#pragma once
// Without a window, a failing file (a full disk) would otherwise fill standard
// error with one report per write. The first failure on a file is reported; the
// rest are counted and summed up once, when writing to it works again or when the
// program closes. With a window, reports keep the one-box-at-a-time rule.
#include "platform/framework/CException.h"

// Whether this failure is to be reported now; false when it was counted instead.
bool NoteFileFailure(const CFileException& failure);
// A write to the file succeeded after a failure: says so, with the count.
void NoteFileWriteRecovered(const char* lpszFileName);
// A line was not written because the file, reported as failing, is not open: counted
// for the summary.
void CountFileFailure(const char* lpszFileName);
// The program closes: sums up every file still failing.
void ReportOutstandingFileFailures();
