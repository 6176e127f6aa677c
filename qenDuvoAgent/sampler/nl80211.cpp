// The Wi-Fi query over generic netlink (libnl-genl): dump requests of the nl80211 family.
#include <fcntl.h>
#include <linux/nl80211.h>
#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "commonUtils/errorutil/system.h"
#include "qenDuvoAgent/sampler/wifi_query.h"

namespace sampler {
namespace {

// The kernel answers at once; a socket that stays silent this long is given up.
constexpr std::chrono::seconds kReceiveLimit{2};
// Bounds a whole request, which may take several receives. It is checked between receives, so a
// request can end somewhat later than this.
constexpr std::chrono::seconds kRequestLimit{6};
constexpr uint8_t kSSIDElement = 0;

// Indexed by attribute number, with null for those a message lacks, hence the null checks before
// each use. The extra slot is there because the parser writes indexes 0 to the maximum inclusive.
// The pointers refer into the message itself, so handlers must copy what they keep.
struct Attributes {
  nlattr* of[NL80211_ATTR_MAX + 1] = {};
};

// For libnl's own codes, which are not errno values. Errors the kernel sends in an answer are
// errno values and are reported through StepError instead.
errorutil::Error NetlinkError(std::string_view step, int code) {
  return errorutil::Errorf(step, "{}", nl_geterror(code < 0 ? -code : code));
}

// The state of one dump: the handler called for each message, and how it ended.
struct Dump {
  std::function<void(const Attributes&)> onMessage;
  // Set by the finish, acknowledgement and error callbacks; the receive loop in Request runs until
  // it is true.
  bool done = false;
  int kernelError = 0;  // a negative errno from the kernel
};

// Called by libnl, which is C code, so no exception may leave it; the handlers allocate and can
// throw. A message that cannot be parsed is skipped and the dump continues.
int OnValid(nl_msg* message, void* arg) noexcept {
  auto* dump = static_cast<Dump*>(arg);
  Attributes attributes;
  if (genlmsg_parse(nlmsg_hdr(message), 0, attributes.of, NL80211_ATTR_MAX, nullptr) == 0) {
    try {
      dump->onMessage(attributes);
    } catch (...) {
      return NL_STOP;
    }
  }
  return NL_OK;
}

int OnFinish(nl_msg*, void* arg) noexcept {
  static_cast<Dump*>(arg)->done = true;
  return NL_SKIP;
}

int OnError(sockaddr_nl*, nlmsgerr* error, void* arg) noexcept {
  auto* dump = static_cast<Dump*>(arg);
  // Kept with its negative sign here; Request turns it positive when it builds the error.
  dump->kernelError = error->error;
  dump->done = true;
  return NL_STOP;
}

std::string Text(const nlattr* attribute) {
  if (attribute == nullptr) return {};
  const auto* bytes = static_cast<const char*>(nla_data(attribute));
  // The length is bounded by the attribute, so the text is read correctly with or without a
  // terminating zero: six bytes "wlan0" plus zero give "wlan0".
  return std::string(bytes, strnlen(bytes, static_cast<size_t>(nla_len(attribute))));
}

// The SSID element of a list of information elements (id, length, value...).
std::string SSIDOf(const nlattr* elements) {
  if (elements == nullptr) return {};
  const auto* bytes = static_cast<const uint8_t*>(nla_data(elements));
  const auto length = static_cast<size_t>(nla_len(elements));
  // Each element has two header bytes, then its value. For 01 02 82 84 00 04 'h' 'o' 'm' 'e' the
  // first element has id 1 and size 2, so the walk moves to 4; there id 0 with size 4 ends exactly
  // at length 10 and gives "home".
  for (size_t at = 0; at + 2 <= length;) {
    const uint8_t id = bytes[at];
    const size_t size = bytes[at + 1];
    // An element that claims more bytes than remain ends the walk, so nothing is read past the
    // attribute.
    if (at + 2 + size > length) break;
    // Built from the stated size, not up to a zero byte, because an SSID may contain any byte
    // values.
    if (id == kSSIDElement) return std::string(reinterpret_cast<const char*>(bytes + at + 2), size);
    // Even an element of size 0 moves on by two, so the loop is sure to end.
    at += 2 + size;
  }
  return {};
}

// Owns the socket and frees it on destruction; copying is deleted because two owners would free it
// twice. The queries share that socket and run one after the other, each through Request with a
// handler that collects into a local result.
class NL80211Client final : public WifiClient {
 public:
  NL80211Client(nl_sock* socket, int family) : socket_(socket), family_(family) {}
  ~NL80211Client() override { nl_socket_free(socket_); }
  NL80211Client(const NL80211Client&) = delete;
  NL80211Client& operator=(const NL80211Client&) = delete;

  errorutil::Result<std::vector<WifiInterface>> Interfaces() override {
    std::vector<WifiInterface> interfaces;
    // Index 0 adds no interface attribute, so the dump is not limited to one interface.
    auto err = Request(NL80211_CMD_GET_INTERFACE, 0, [&](const Attributes& a) {
      WifiInterface& interface = interfaces.emplace_back();
      if (a.of[NL80211_ATTR_IFINDEX] != nullptr) interface.index = static_cast<int>(nla_get_u32(a.of[NL80211_ATTR_IFINDEX]));
      interface.name = Text(a.of[NL80211_ATTR_IFNAME]);
      if (const nlattr* mac = a.of[NL80211_ATTR_MAC]; mac != nullptr) {
        const auto* bytes = static_cast<const uint8_t*>(nla_data(mac));
        interface.hardwareAddress.assign(bytes, bytes + nla_len(mac));
      }
    });
    // On failure the interfaces gathered so far are returned beside the error, so callers must
    // check the error first.
    return {std::move(interfaces), errorutil::Wrap("interfaces", err)};
  }

  // Dumps the scan results of one interface and keeps the network it has joined. Finding none is
  // reported as an error, distinct from a failed request.
  errorutil::Result<WifiNetwork> BSS(const WifiInterface& interface) override {
    std::optional<WifiNetwork> associated;
    auto err = Request(NL80211_CMD_GET_SCAN, interface.index, [&](const Attributes& a) {
      nlattr* bss[NL80211_BSS_MAX + 1] = {};
      if (a.of[NL80211_ATTR_BSS] == nullptr || nla_parse_nested(bss, NL80211_BSS_MAX, a.of[NL80211_ATTR_BSS], nullptr) != 0) {
        return;
      }
      // Networks that were merely seen in a scan carry no status.
      if (bss[NL80211_BSS_STATUS] == nullptr) return;
      const uint32_t status = nla_get_u32(bss[NL80211_BSS_STATUS]);
      if (status != NL80211_BSS_STATUS_ASSOCIATED && status != NL80211_BSS_STATUS_IBSS_JOINED) return;
      associated = WifiNetwork{SSIDOf(bss[NL80211_BSS_INFORMATION_ELEMENTS])};
    });
    if (err) return {{}, errorutil::Wrap("network", err)};
    if (!associated) return {{}, errorutil::Errorf("network", "{} is associated with no network", interface.name)};
    return {std::move(*associated), {}};
  }

  errorutil::Result<std::vector<WifiStation>> StationInfo(const WifiInterface& interface) override {
    std::vector<WifiStation> stations;
    auto err = Request(NL80211_CMD_GET_STATION, interface.index, [&](const Attributes& a) {
      nlattr* info[NL80211_STA_INFO_MAX + 1] = {};
      if (a.of[NL80211_ATTR_STA_INFO] == nullptr ||
          nla_parse_nested(info, NL80211_STA_INFO_MAX, a.of[NL80211_ATTR_STA_INFO], nullptr) != 0) {
        return;
      }
      WifiStation& station = stations.emplace_back();
      if (info[NL80211_STA_INFO_SIGNAL] != nullptr) {
        // The byte holds a signed dBm figure, so it must pass through int8_t: 0xC4 is 196 unsigned
        // but means -60.
        station.signal = static_cast<int8_t>(nla_get_u8(info[NL80211_STA_INFO_SIGNAL]));
      }
    });
    return {std::move(stations), errorutil::Wrap("stations", err)};
  }

 private:
  // Sends one dump request (for the interface `index` when it is not 0) and hands each
  // answer's attributes to `onMessage`.
  errorutil::Error Request(uint8_t command, int index, std::function<void(const Attributes&)> onMessage) {
    std::unique_ptr<nl_msg, decltype(&nlmsg_free)> message(nlmsg_alloc(), nlmsg_free);
    if (!message) return errorutil::Error("allocating a netlink message");
    // The header has to be written first, since attributes are appended after it. The automatic
    // port and sequence number are filled in on sending.
    if (genlmsg_put(message.get(), NL_AUTO_PORT, NL_AUTO_SEQ, family_, 0, NLM_F_DUMP, command, 0) == nullptr ||
        (index != 0 && nla_put_u32(message.get(), NL80211_ATTR_IFINDEX, static_cast<uint32_t>(index)) != 0)) {
      return errorutil::Error("building the netlink request");
    }
    // The callbacks below hold a pointer to this local, which works because they run inside
    // nl_recvmsgs, before this function returns.
    Dump dump{std::move(onMessage)};
    std::unique_ptr<nl_cb, decltype(&nl_cb_put)> callbacks(nl_cb_alloc(NL_CB_DEFAULT), nl_cb_put);
    if (!callbacks) return errorutil::Error("allocating netlink callbacks");
    nl_cb_set(callbacks.get(), NL_CB_VALID, NL_CB_CUSTOM, OnValid, &dump);
    nl_cb_set(callbacks.get(), NL_CB_FINISH, NL_CB_CUSTOM, OnFinish, &dump);
    // An acknowledgement ends the request just as the end of a dump does.
    nl_cb_set(callbacks.get(), NL_CB_ACK, NL_CB_CUSTOM, OnFinish, &dump);
    nl_cb_err(callbacks.get(), NL_CB_CUSTOM, OnError, &dump);
    if (const int sent = nl_send_auto(socket_, message.get()); sent < 0) return NetlinkError("sending", sent);
    const auto deadline = std::chrono::steady_clock::now() + kRequestLimit;
    while (!dump.done) {
      // A receive that times out gives 0: the loop ends at the deadline.
      if (const int received = nl_recvmsgs(socket_, callbacks.get()); received < 0) {
        return NetlinkError("receiving", received);
      }
      if (!dump.done && std::chrono::steady_clock::now() >= deadline) return errorutil::Error("no answer in time");
    }
    if (dump.kernelError != 0) return errorutil::StepError("answer", -dump.kernelError);
    return {};
  }

  nl_sock* socket_;
  int family_;
};

}  // namespace

// Opens the socket in a fixed order: connecting creates the descriptor, the descriptor gets its
// options, and then the family is looked up. Up to the last line each failure frees the socket
// here; after that the client owns it.
errorutil::Result<std::unique_ptr<WifiClient>> OpenNL80211() {
  constexpr std::string_view kStep = "nl80211";
  nl_sock* socket = nl_socket_alloc();
  if (socket == nullptr) return {nullptr, errorutil::Errorf(kStep, "allocating a netlink socket")};
  if (const int err = genl_connect(socket); err < 0) {
    nl_socket_free(socket);
    return {nullptr, NetlinkError(kStep, err)};
  }
  const int fd = nl_socket_get_fd(socket);
  // Set before the family lookup, so that waiting for its answer is limited too.
  const timeval limit{kReceiveLimit.count(), 0};
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  // Lets libnl look at the size of a message before reading it, so large answers get a big enough
  // buffer.
  nl_socket_enable_msg_peek(socket);
  // The kernel assigns the family number at run time, so it is looked up by name; a negative
  // result is a libnl error code.
  const int family = genl_ctrl_resolve(socket, NL80211_GENL_NAME);
  if (family < 0) {
    nl_socket_free(socket);
    return {nullptr, NetlinkError(kStep, family)};
  }
  return {std::make_unique<NL80211Client>(socket, family), {}};
}

}  // namespace sampler
