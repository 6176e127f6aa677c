#include "logger/logger.h"
#include "qenDuvoAgent/commandsocket/client.h"
#include "qenDuvoUtil/options.h"

namespace qenduvoutil {

errorutil::Error SampleCommand::Execute(const Args&) {
  // The agent takes the kind word as typed; the parser has checked it against the list.
  if (auto err = commandsocket::ExecuteDuvoCommand("SendSample", SampleType)) {
    logger::E("SampleCommand.Execute: {}", err);
    return errorutil::Errorf("sample", "failed to queue {} sample", SampleType);
  }
  PrintResult(SampleType + " sample queued successfully");
  return {};
}

}  // namespace qenduvoutil
