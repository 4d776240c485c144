// Checks of the texts clients give the IP sources (hosts, ports, stream URLs) and the RTSP URL
// rebuild. Results: 0 fits, -1 mistyped, -4 (ret_value_refused) a value out of its range.
#pragma once

#include <string>

#include "MIO/MIO_JSON.h"

// A host name or dotted address: 1..63 characters of letters, digits, '.', '-', '_' and ':'
// (no '/', '@', blanks or control characters); four all-digit parts must be octets 0..255.
// item may be absent (fits); an empty text fits only when allowEmpty.
int BUSL_IPCCheckHost(const MIO_JSON* item, bool allowEmpty);
bool BUSL_IPCHostValid(const std::string& host, bool allowEmpty);
// A stream URL: at most 100 characters, printable ASCII without blanks, "<scheme>://" and a
// host part.
bool BUSL_IPCUrlValid(const std::string& url);
// A stream's "protocol" object from a client (may be absent): type 0..2, the rtsp host, port
// 1..65535 and URL as above.
int BUSL_IPCCheckProtocol(const MIO_JSON* protocol);
// "rtsp://<host>:<port>" followed by url's tail from the first '/' after its "rtsp://" (user
// part, host and port of the old URL are dropped). 0 with out set; 1 when there is no host to
// build from (out untouched); -4 when the result would exceed 100 characters.
int BUSL_IPCRebuildRtspUrl(const std::string& url, const std::string& host, int port,
                           std::string& out);
// The text of a string member, or nullptr (quietly) when it is missing or no string.
const char* BUSL_IPCStr(const MIO_JSON* object, const char* key);
// A copy of a request object without its arrays (lists of children are not record values).
MIO_JSONPtr BUSL_IPCScalars(const MIO_JSON* object);
