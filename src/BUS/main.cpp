// Process entry of the middleware daemon.
#include <unistd.h>

#include <cstdio>

#include "MIO_Log.h"
#include "Platform.h"

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  setvbuf(stdout, nullptr, _IOLBF, 0);
  platform::Load();
  MIO_GetLogCat();
  LOG_INFO("Compile date:%s %s", __DATE__, __TIME__);
  for (;;) pause();
}
