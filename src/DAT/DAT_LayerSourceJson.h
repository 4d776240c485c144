// What clients are shown of a layer's source beyond its record, in the layer reads of the
// preset and screen commands: its "connectCapacity" and the name of what it shows.
#pragma once

#include "MIO/MIO_JSON.h"

class BUSL_LayerManage;

// Adds to `source` (the layer's "source" object, already moved to the end of its record):
//  - input: "connectCapacity", the input's link capacity;
//  - IP stream: "name" "<source>_<channel>_main" for stream index 0, "<source>_<channel>_sub<n>"
//    otherwise, when the stream exists and its video mode is not 0; "connectCapacity" 0;
//  - montage: "name", the montage's name on its decoding card, when a template shows on the
//    layer's input; "connectCapacity" 1.
// Caller holds the layer's screen (or preset) lock; the IP records are read as the layers read
// them under that lock.
void DAT_CompleteLayerSource(BUSL_LayerManage* layer, MIO_JSON* source);
