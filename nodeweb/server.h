// NodeWeb's HTTP server: the routes of the pages and of the API, the methods it takes, the
// limits of a request, the worker pool and the log line of each request.
#pragma once

#include <string>

#include <httplib.h>

#include "nodeweb/queries.h"

struct ServerOptions {
    std::string host; // as getaddrinfo takes it; an IPv6 address without its brackets
    int port;         // 0: any free port, which the start message names
    int threads;      // the worker pool's size
};

// Serves until SIGTERM or SIGINT. Returns the exit status: 1 when the address cannot be bound.
int server_run(const ServerOptions& options);

// The HTTP status of a query's outcome: 404 for nothing found (200 where an empty answer is
// one, as a search's), 500 for a failure that answered nothing.
int server_status(const QueryResult& result, bool empty_found);
// The reason of a failed or empty query, as one line for a person.
std::string server_reason(const QueryResult& result, const char* otherwise);

// The /api/... routes (api.cpp).
void api_routes(httplib::Server& server);
