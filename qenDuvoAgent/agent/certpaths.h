#pragma once
// The registry of further certificate paths for the certificate sample: the GenericData row
// "NonDuvoCertPaths", a JSON object mapping each registration name to its paths.

#include "commonUtils/errorutil/error.h"
#include "databaseutil/handle.h"

#include <string>
#include <vector>

namespace agent {

// The stored JSON text (empty for none) with the name's entry set to `paths`.
errorutil::Result<std::string> createCertPathsJSON(const std::string& name,
                                                   const std::vector<std::string>& paths,
                                                   const std::string& stored);
// Sets the name's paths; `handle` is a fresh GenericData handle. Errors carry
// "saveCertificatePaths" (or "createCertPathsJSON" for a stored value that is not text).
errorutil::Error saveCertificatePaths(const std::string& name, const std::vector<std::string>& paths,
                                      databaseutil::IDBHandleFactory& handle);
// Removes the name's entry, and the row with the last one. Errors carry
// "removeCertificatePaths".
errorutil::Error removeCertificatePaths(const std::string& name, databaseutil::IDBHandleFactory& handle);

}  // namespace agent
