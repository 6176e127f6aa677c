#include "qenTandro/qenTandro.h"

namespace qenTandro {

errorutil::Error Client::Bind() { return errorutil::NotAvailable("qenTandro.Bind"); }

errorutil::Error Client::Register(const RegistrationRequest&) {
  return errorutil::NotAvailable("qenTandro.Register");
}

errorutil::Error Client::Unregister() { return errorutil::NotAvailable("qenTandro.Unregister"); }

errorutil::Error Client::Connect() { return errorutil::NotAvailable("qenTandro.Connect"); }

errorutil::Result<RegistrationInfo> Client::GetRegistrationInfo() {
  return {{}, errorutil::NotAvailable("qenTandro.GetRegistrationInfo")};
}

}  // namespace qenTandro
