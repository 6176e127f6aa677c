#include "qenDuvoAgent/profile/cert_config.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <array>

#include "commonUtils/sysutil/safe_path.h"
#include "datainterface/paths.h"
#include "logger/logger.h"

namespace profile {
namespace {

constexpr std::array<std::string_view, 7> kNamedFamilies = {"debian", "gentoo", "slackware", "alpine",
                                                            "rhel",   "fedora", "suse"};
constexpr std::string_view kGeneric = "*";

std::string Text(const YAML::Node& node, const char* key) {
  const YAML::Node value = node[key];
  return value && value.IsScalar() ? value.as<std::string>() : std::string();
}

ConfigData ReadConfigData(const YAML::Node& node) {
  return {Text(node, "certPath"),  Text(node, "keyPath"), Text(node, "caPath"),
          Text(node, "extension"), Text(node, "certMode"), Text(node, "keyMode"),
          Text(node, "owner"),     Text(node, "installCommand"), Text(node, "removeCommand")};
}

bool Serves(const YAML::Node& entry, std::string_view family) {
  const YAML::Node families = entry["platformFamily"];
  if (!families || !families.IsSequence()) return false;
  return std::any_of(families.begin(), families.end(), [&](const YAML::Node& name) {
    return name.IsScalar() && name.as<std::string>() == family;
  });
}

}  // namespace

errorutil::Result<CertSettings> ParseCertConfig(std::string_view yaml, std::string family) {
  if (std::find(kNamedFamilies.begin(), kNamedFamilies.end(), family) == kNamedFamilies.end()) {
    logger::I("unsupported platform family {}, setting it to generic config", family);
    family = kGeneric;
  }
  try {
    const YAML::Node entries = YAML::Load(std::string(yaml));
    if (!entries.IsSequence()) return {{}, errorutil::Errorf("manageCerts", "not a sequence of entries")};
    CertSettings settings;
    if (entries.size() > 0) {
      const YAML::Node encrypt = entries[0]["encryptPrivateKey"];
      settings.encryptPrivateKey = encrypt && encrypt.IsScalar() && encrypt.as<bool>();
    }
    for (const YAML::Node& entry : entries) {
      if (!entry.IsMap() || !Serves(entry, family)) continue;
      const YAML::Node config = entry["Config"];
      if (config && config.IsMap()) settings.config = ReadConfigData(config);
      return {std::move(settings), {}};
    }
  } catch (const YAML::Exception& e) {
    return {{}, errorutil::Errorf("manageCerts", "{}", e.what())};
  }
  return {{}, errorutil::Errorf("getCertConfig", "failed to find the configuration for {}", family)};
}

errorutil::Result<CertSettings> getCertConfig(std::string family) {
  auto [text, err] = sysutil::ReadRegularFile(datainterface::GetConfigDir() + "/CertConfig.yml");
  if (err) return {{}, errorutil::Wrap("manageCerts", err)};
  return ParseCertConfig(text, std::move(family));
}

}  // namespace profile
