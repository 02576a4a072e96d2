#pragma once
// The settings from the command line, through the same hive code as the program (its
// lock, its line-keeping writes, its refusals of hives and folders others could change),
// and checked as the console checks them, with its words. None of them starts the
// server; what is set takes effect at the program's next start.
// Each returns the exit status: 0 done; 2 a name or value refused, nothing written; 1
// the hive could not be read or written.
#include <string>
#include <vector>

// NAME=VALUE for each: every value is checked before any is written.
int SetSettings(const std::vector<std::string>& assignments);
// The value in effect: the hive's, or the default where it holds none.
int PrintSetting(const std::string& name);
// Every value in effect, each said to be the hive's or the default, and where the hive is.
int PrintSettings();
