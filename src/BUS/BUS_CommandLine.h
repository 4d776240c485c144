// The daemon's command line: only the first two characters of argv[1] count.
// Threads: a pure function, called once by the process entry.
#pragma once

struct BUS_CommandLine {
  bool debug = false;         // "-d...": no wait for the sub-cards
  bool startMarker = false;   // "-r...": only a start line in the log
};

BUS_CommandLine BUS_ParseCommandLine(int argc, const char* const* argv);
