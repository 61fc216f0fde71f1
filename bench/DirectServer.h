#pragma once

// The baseline that every bridged figure is set against: the same host line
// logic (banner, echo, send, sink) served straight over TCP, one blocking
// thread per connection and nothing in between. It runs as a process of its
// own (the harness started with --serve-direct), so its CPU, memory and
// threads can be read from /proc exactly as the gateway's are.
namespace DirectServer {

// Listens on 127.0.0.1 on a port the system picks, prints "port N" on
// standard output and serves until it is killed; returns only on failure.
int run();

}  // namespace DirectServer
