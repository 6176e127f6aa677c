/*
 * Maps a resource type to a new adapter holding the token and cache flag; types other than
 * PROFILES and APPS give a null pointer.
 */
#include "qenDuvoAgent/dsmClient/apps_adapter.h"
#include "qenDuvoAgent/dsmClient/handler.h"
#include "qenDuvoAgent/dsmClient/profile_adapter.h"

namespace dsmClient {

std::unique_ptr<iAdapter> NewAdapter(resourceType type, const std::string& token, bool isCache) {
  switch (type) {
    case resourceType::PROFILES: return std::make_unique<ProfileAdapter>(token, isCache);
    case resourceType::APPS: return std::make_unique<AppsAdapter>(token, isCache);
    default: return nullptr;
  }
}

}  // namespace dsmClient
