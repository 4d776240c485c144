// Runs one application-layer command through the dispatcher, with its timing log.
// Threads: runs on the thread that received the frame (a TCP connection's receive thread); no
// lock of its own, the handler takes its manager's.
#pragma once

#include "DAT/DAT_ProtocolOrvo.h"

// Runs CommonClassProcess; a failure without a code becomes Ack 2 with no reply data. Logs a
// notice for commands slower than 500 ms. Returns 1.
int BaseFunctionsParser(DAT_ProtocolOrvo* record);
