// What the process does with an exception nobody caught (an allocation that failed while a
// manager was built, say): it logs why, flushes the log and aborts, so the supervisor restarts
// it and its log says what happened. Installed once, first thing in main.
#pragma once

void BUS_InstallTerminateHandler();
