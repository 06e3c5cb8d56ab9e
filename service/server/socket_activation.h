#pragma once

#include <libsoup/soup.h>

#include <cstdint>
#include <string>

// Makes `server` listen for clients: on the socket a service manager passed
// to this process (the LISTEN_PID / LISTEN_FDS hand-over of socket
// activation, which must be one listening stream socket) when there is one,
// else on 127.0.0.1:`port`. On failure returns false with `error` set.
bool ListenForClients(SoupServer* server, std::uint16_t port, std::string& error);
