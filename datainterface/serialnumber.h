#pragma once
// The hardware serial number: osquery's answer when it gives one, else the processor
// information's Serial lines.

#include <string>

namespace datainterface {

// The osquery answer if not empty, else the native answer; "" when neither knows one.
std::string fetchSerialNumber();
std::string GetSerialNumber();  // the same, under the name the agent uses

// "hardware_serial" of osquery's system_info; "" when osquery is absent or answers nothing.
std::string fetchSerialNumberUsingOSQuery();

// The second field of every "Serial" line of /proc/cpuinfo, joined by line breaks.
std::string fetchSerialNumberNatively();

}  // namespace datainterface
