#pragma once
// The push channel: a long-poll client of the push messaging service.

#include "commonUtils/errorutil/error.h"

namespace velmo {

// Its zero value is the stopped client.
class Client {
 public:
  // Runs the poll loop in the calling task; returns when the loop ends.
  void Start();
  // Ends the loop and waits for it. Errors carry "velmo.Stop".
  errorutil::Error Stop();
};

}  // namespace velmo
