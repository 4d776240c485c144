// The daemon's command line.
#include "BUS/BUS_CommandLine.h"

#include <cstring>

// A null argv, a null argv[1] or an argc below 2 leaves both flags at their false defaults.
BUS_CommandLine BUS_ParseCommandLine(int argc, const char* const* argv) {
  BUS_CommandLine line;
  if (argc < 2 || !argv || !argv[1]) return line;
  line.debug = std::strncmp(argv[1], "-d", 2) == 0;
  line.startMarker = std::strncmp(argv[1], "-r", 2) == 0;
  return line;
}
