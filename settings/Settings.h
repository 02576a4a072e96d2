#pragma once
// The persisted settings: where they live, their value names, and how each text is
// read and written.
#include "platform/framework/CString.h"

constexpr const char* SETTINGS_KEY_PATH = "Software\\TamvikRegSrv";

constexpr const char* VALUE_PORT = "port";
constexpr const char* VALUE_LOG_FILE = "log file";
constexpr const char* VALUE_DATA_FILE = "data file";
constexpr const char* VALUE_AUTOSTART = "autostart";
constexpr const char* VALUE_ENABLE_LOG = "enable log";
constexpr const char* VALUE_ENABLE_DATA = "enable data file";
// The trusted proxies, whose connections begin with a PROXY header; read, never written.
constexpr const char* VALUE_PROXY_FROM = "proxy from";
// The bounds of every connection (ConnectionLimits.h); read, never written: seconds from
// the accept for a whole message, and connections open at once from one client address.
constexpr const char* VALUE_MESSAGE_TIMEOUT = "message timeout";
constexpr const char* VALUE_CONNECTIONS_PER_CLIENT = "connections per client";
// The length of the prefix by which IPv6 clients are counted for their share.
constexpr const char* VALUE_IPV6_CLIENT_PREFIX = "ipv6 client prefix";
// Seconds a connection whose message is recorded waits for its record to be stable (the
// data file's sync, the record database's commit) before its client is reset instead.
constexpr const char* VALUE_DURABILITY_TIMEOUT = "durability timeout";
// The record database, a libpq connection string; empty or missing, none. Read, never written.
constexpr const char* VALUE_RECORD_DATABASE = "record database";
// The status listener's HOST:PORT (missing: on loopback, StatusPages.h; empty: off) and
// the bearer token its requests must carry, required off loopback. Read, never written.
constexpr const char* VALUE_STATUS_ADDRESS = "status address";
constexpr const char* VALUE_STATUS_TOKEN = "status token";

constexpr const char* DEFAULT_PORT_TEXT = "1800";
constexpr const char* DEFAULT_LOG_NAME = "log.txt";
constexpr const char* DEFAULT_DATA_NAME = "tamvikusers.txt";
// On loopback, in the range of Prometheus exporters' ports, far from the registration port.
constexpr const char* DEFAULT_STATUS_ADDRESS = "127.0.0.1:9180";

// As atoi takes it, the signed result kept bit for bit; an empty text is "1800".
UINT PortFromText(const CString& text);
// A whole number from least to most: decimal digits, blanks around them allowed. False
// for any other text, with value left as it was.
bool CountFromText(const CString& text, UINT least, UINT most, UINT& value);
// "%d" of the port's 32 bits: above 2147483647 it is written with a minus sign.
CString PortText(UINT port);
// On exactly when the text is "true", ignoring case.
BOOL SwitchFromText(const CString& text);
const char* SwitchText(BOOL on);
// The text when it is not empty, else the directory, "/" (unless the directory ends in
// one, as the root does) and the file name.
CString PathFromText(const CString& text, const CString& directory, const char* fileName);
// The process's working directory; empty when it cannot be had.
CString WorkingDirectory();
