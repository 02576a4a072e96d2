#pragma once
// A plain HTTP/1.1 request over loopback and its answer, for the tests of the status
// listener; the connection closes after it.
#include <string>

struct HttpAnswer {
    int status = 0;  // 0: no answer (refused, closed, or not within the time)
    std::string head;
    std::string body;
};

// Sends the bytes as they are and reads until the server closes.
HttpAnswer HttpExchange(unsigned port, const std::string& request, int timeoutMs = 5000);
// GET of the path, with more header lines (each ending in CR LF) when given.
HttpAnswer HttpGet(unsigned port, const std::string& path, const std::string& headers = "", int timeoutMs = 5000);
