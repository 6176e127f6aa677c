// mgmtserver-trickle: a management server that answers every request to any path with a
// reply trickling one byte at a time, plain HTTP on 127.0.0.1, for trials of the agent against
// a slow server. Tells each request on standard output; runs until interrupted.

#include <CLI/CLI.hpp>
#include <signal.h>

#include <fstream>
#include <iostream>
#include <mutex>

#include "tests/mgmtserver/trickle.h"

int main(int argc, char** argv) {
  CLI::App app{"A management server whose every reply trickles in: its head at once, then one byte of its body "
               "every --interval seconds. Plain HTTP on 127.0.0.1; runs until interrupted."};
  int interval = 10;
  size_t bytes = 360;
  std::string portFile;
  app.add_option("--interval", interval, "Seconds between two bytes of a reply")->check(CLI::Range(1, 3600));
  app.add_option("--bytes", bytes, "Length of each reply's body");
  app.add_option("--port-file", portFile, "File that receives the port, once listening")->required();
  CLI11_PARSE(app, argc, argv);

  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  mgmtserver::Server server({.tls = false});
  if (server.Port() <= 0) {
    std::cerr << "mgmtserver-trickle: cannot listen on 127.0.0.1\n";
    return 1;
  }
  const mgmtserver::Trickle trickle(std::chrono::seconds(interval), bytes);
  std::mutex output;
  const auto told = [&, handler = trickle.Handler()](const httplib::Request& request, httplib::Response& response) {
    {
      const std::lock_guard lock(output);
      std::cout << request.method << " " << request.path << ": trickling " << bytes << " bytes, one every " << interval
                << " s" << std::endl;
    }
    handler(request, response);
  };
  server.Handle("GET", ".*", told).Handle("POST", ".*", told).Handle("PUT", ".*", told).Handle("PATCH", ".*", told);
  if (!(std::ofstream(portFile) << server.Port() << "\n")) {
    std::cerr << "mgmtserver-trickle: cannot write " << portFile << "\n";
    return 1;
  }
  std::cout << "listening on " << server.URL() << std::endl;
  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}
