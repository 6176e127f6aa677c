#include "qenDuvoUtil/cookie_read.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "commonUtils/errorutil/path.h"
#include "commonUtils/httputil/url.h"
#include "logger/logger.h"
#include "qenDuvoUtil/enroll/register.h"

namespace qenduvoutil {
namespace {

namespace fs = std::filesystem;
using cookies::Cookie;
using Cookies = std::vector<Cookie>;

struct Browser {
  const char* name;
  const char* storeFile;
  cookies::StoreFormat format;
  std::vector<const char*> folders;  // below the home folder
};

const std::vector<Browser>& Browsers() {
  static const std::vector<Browser> browsers = {
      {"firefox",
       "cookies.sqlite",
       cookies::StoreFormat::Firefox,
       {"/snap/firefox/common/.mozilla/firefox", "/.var/app/org.mozilla.firefox/.mozilla/firefox"}},
      {"chromium",
       "Cookies",
       cookies::StoreFormat::Chromium,
       {"/snap/chromium/common/chromium/Default", "/.var/app/com.google.Chrome/config/google-chrome/Default"}},
  };
  return browsers;
}

const Browser* FindBrowser(const std::string& name) {
  const auto& browsers = Browsers();
  const auto found = std::ranges::find_if(browsers, [&](const Browser& b) { return name == b.name; });
  return found == browsers.end() ? nullptr : &*found;
}

std::string Home() {
  const char* home = std::getenv("HOME");
  return home != nullptr ? home : "";
}

std::string Lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Depth first in name order; true once the walk has ended (found, or an unreadable entry).
bool Walk(const fs::path& folder, const std::string& fileName, std::string& found) {
  std::error_code err;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(folder, err), end; !err && it != end; it.increment(err)) entries.push_back(*it);
  if (err) {
    logger::W("getCookieFilePath: {}: {}", folder.string(), err.message());
    return true;
  }
  std::ranges::sort(entries, {}, &fs::directory_entry::path);
  for (const auto& entry : entries) {
    const fs::file_status status = entry.symlink_status(err);
    if (err) {
      logger::W("getCookieFilePath: {}: {}", entry.path().string(), err.message());
      return true;
    }
    if (fs::is_directory(status)) {
      if (Walk(entry.path(), fileName, found)) return true;
    } else if (entry.path().filename() == fileName) {
      found = entry.path().string();
      return true;
    }
  }
  return false;
}

}  // namespace

bool CookieMatchesItsSettingsHost(const Cookie& cookie) {
  const std::string settingsURL = enroll::parseServerInfoURL(cookie.value).url;
  if (settingsURL.empty()) return false;
  auto [url, err] = httputil::ParseURL(settingsURL);
  if (err || url.scheme != "https") return false;
  std::string_view host = cookie.host;
  if (host.starts_with('.')) host.remove_prefix(1);
  return !host.empty() && Lower(std::string(host)) == Lower(url.host);
}

std::string getCookieFilePath(const std::string& folder, const std::string& fileName) {
  std::error_code err;
  if (folder.empty() || fileName.empty() || !fs::exists(folder, err)) return {};
  std::string found;
  Walk(folder, fileName, found);
  return found;
}

std::vector<std::string> defaultCookieFilePaths(const std::string& browser, const std::string& home) {
  const Browser* known = FindBrowser(browser);
  if (home.empty() || known == nullptr) return {};
  std::vector<std::string> folders;
  for (const char* folder : known->folders) folders.push_back(home + folder);
  return folders;
}

errorutil::Result<Cookies> readDefaultBrowserPathCookie(const std::string& browser, const std::string& name) {
  constexpr std::string_view kPrefix = "readDefaultBrowserPathCookie";
  const Browser* known = FindBrowser(browser);
  if (known == nullptr) return {{}, errorutil::Errorf(kPrefix, "invalid browser {}", browser)};
  const std::string home = Home();
  if (home.empty()) return {{}, errorutil::Errorf(kPrefix, "$HOME is not defined")};
  Cookies found;
  errorutil::Error lastErr;
  for (const std::string& folder : defaultCookieFilePaths(browser, home)) {
    const std::string store = getCookieFilePath(folder, known->storeFile);
    if (store.empty()) continue;
    auto [read, err] = cookies::ReadStore(store, known->format, name, std::time(nullptr));
    lastErr = err;
    found.insert(found.end(), read.begin(), read.end());
  }
  return {std::move(found), errorutil::Wrap(kPrefix, lastErr)};
}

errorutil::Result<Cookies> readBrowserCookie(const std::string& name) {
  Cookies found;
  errorutil::Error remembered;
  for (const Browser& browser : Browsers()) {
    auto [read, err] = readDefaultBrowserPathCookie(browser.name, name);
    if (err) {
      remembered = err;
      continue;
    }
    found.insert(found.end(), read.begin(), read.end());
  }
  if (!found.empty()) remembered = {};
  return {std::move(found), remembered};
}

errorutil::Result<Cookies> readCustomCookies(const std::string& name) {
  if (name.empty()) return {{}, errorutil::Errorf("readCustomCookies", "empty cookie name")};
  auto read = readBrowserCookie(name);
  read.err = errorutil::Wrap("readCustomCookies", read.err);
  return read;
}

std::vector<std::string> readCookie(const std::string& name) {
  Cookies found;
  for (const cookies::Store& store : cookies::DefaultStores(Home())) {
    auto [read, err] = cookies::ReadStore(store.path, store.format, name, std::time(nullptr));
    if (err) logger::W("readCookie: {}", err);
    found.insert(found.end(), read.begin(), read.end());
  }
  auto [custom, err] = readCustomCookies(name);
  if (err) logger::D("readCookie: {}", err);
  found.insert(found.end(), custom.begin(), custom.end());

  // Any web page can set a cookie of this name: only one whose own site serves the settings counts.
  std::erase_if(found, [](const Cookie& cookie) {
    if (CookieMatchesItsSettingsHost(cookie)) return false;
    logger::W("readCookie: skipped the {} cookie of {}: its host is not its settings URL's host", cookie.name,
              cookie.host);
    return true;
  });
  std::ranges::stable_sort(found, {}, &Cookie::createdMicros);
  std::vector<std::string> values;
  for (auto it = found.rbegin(); it != found.rend(); ++it) values.push_back(it->value);
  return values;
}

}  // namespace qenduvoutil
