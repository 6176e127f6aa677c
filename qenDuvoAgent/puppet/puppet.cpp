#include "qenDuvoAgent/puppet/puppet.h"

namespace puppet {

errorutil::Result<std::string> GetPuppetAppPath() {
  return {{}, errorutil::NotAvailable("GetPuppetAppPath")};
}

errorutil::Error ReapplyManifest() { return errorutil::NotAvailable("ReapplyManifest"); }

}  // namespace puppet
