#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <limits>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "commonUtils/httputil/client.h"
#include "commonUtils/httputil/dial.h"
#include "commonUtils/httputil/limits.h"
#include "commonUtils/httputil/reachability.h"
#include "commonUtils/httputil/requesthandler.h"
#include "commonUtils/httputil/testlimits.h"
#include "commonUtils/httputil/testsettings.h"
#include "commonUtils/httputil/transport.h"
#include "commonUtils/httputil/url.h"
#include "tests/mgmtserver/connectproxy.h"
#include "tests/mgmtserver/server.h"
#include "tests/mgmtserver/signature.h"
#include "tests/mgmtserver/silentport.h"
#include "tests/mgmtserver/trickle.h"
#include "tests/support/files.h"
#include "tests/support/sync.h"

namespace httputil {
namespace {

using mgmtserver::Server;
using mgmtserver::ServerOptions;
using mgmtserver::TestCA;

using mgmtserver::ClosedPort;

class HttpsTest : public ::testing::Test {
 protected:
  void SetUp() override { Trust(ca.CertificatePEM()); }

  // Makes `pem` the process's trust bundle, as "cacert.pem" is at start.
  void Trust(const std::string& pem) {
    qentest::WriteFile(dir / "cacert.pem", pem);
    Transport::Shared().SetTrustRoots(LoadTrustRoots(dir / "cacert.pem"));
  }

  RequestHandler Handler(const std::string& url) {
    RequestHandler handler;
    handler.RawURL = url;
    handler.Settings = &settings.source;
    return handler;
  }

  qentest::TempDir dir;
  TestCA ca;
  Server server{{.tls = true, .ca = &ca}};
  TestSettings settings;
};

TEST_F(HttpsTest, SignedPostArrivesUnchangedAndVerifies) {
  server.Handle("POST", "/DeviceServices/CheckIn",
                mgmtserver::Signed(settings.key, [](const httplib::Request&, httplib::Response& res) {
                  res.set_header("X-Reply", "yes");
                  res.set_content("accepted", "text/plain");
                }));
  RequestHandler handler = Handler(server.URL("/DeviceServices/CheckIn?attempt=1"));
  handler.ContentType = "application/json";
  handler.Body = R"({"DeviceIdentifier":"x"})";
  handler.EnableHMAC = true;
  handler.Cookies = {{"session", "abc"}};
  handler.ReqHeaders = {{"X-Extra", "1"}};

  const Response response = handler.Post();
  ASSERT_FALSE(response.err) << response.err.Text();
  EXPECT_EQ(response.statusCode, 200);
  EXPECT_EQ(response.body, "accepted");
  EXPECT_EQ(handler.RespHeaders.Get("x-reply"), "yes");

  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.query, "attempt=1");
  EXPECT_EQ(request.body, handler.Body);
  EXPECT_EQ(request.Header("Content-Type"), "application/json");
  EXPECT_EQ(request.Header("sk-device-uid"), "dev-0a1b");  // stored upper case, sent lower case
  EXPECT_EQ(request.Header("sk-auth-device-uid"), "dev-0a1b");
  EXPECT_EQ(request.Header("sk-auth-group-id"), "group-42");
  EXPECT_EQ(request.Header("sk-auth-realm"), "device");
  EXPECT_EQ(request.Header("sk-auth-signature-version"), "1");
  EXPECT_EQ(request.Header("deviceType"), "12");
  EXPECT_EQ(request.Header("Date"), "03/05/2024 02:07:09 PM");
  EXPECT_EQ(request.Header("Cookie"), "session=abc");
  EXPECT_EQ(request.Header("X-Extra"), "1");
  EXPECT_EQ(mgmtserver::CheckSignature(request, settings.key), "");
  EXPECT_EQ(mgmtserver::CheckSignature(request, "another key"), "signature mismatch");

  handler.EnableHMAC = false;
  EXPECT_EQ(handler.Post().statusCode, 401);
}

TEST(RequestHandler, GetSendsABodyWhenItHasOne) {
  // The server stand-in reads no body of a GET; the capture takes the request whole.
  mgmtserver::ConnectProxy capture;
  TestSettings settings;
  RequestHandler handler;
  handler.RawURL = capture.URL() + "/query";
  handler.Body = "query body";
  handler.Settings = &settings.source;
  handler.Get();
  const auto request = capture.WaitForRequests(1).at(0);
  EXPECT_EQ(request.line, "GET /query HTTP/1.1");
  EXPECT_EQ(request.Header("Content-Length"), "10");
  EXPECT_EQ(request.body, "query body");
}

TEST(RequestHandler, UnsignedRequestCarriesOnlyTheContentTypeEvenEmpty) {
  // The proxy stand-in records any request head as it came, empty fields included.
  mgmtserver::ConnectProxy capture;
  TestSettings settings;
  RequestHandler handler;
  handler.RawURL = capture.URL() + "/plain";
  handler.Settings = &settings.source;
  EXPECT_EQ(handler.Get().statusCode, 405);
  const auto request = capture.WaitForRequests(1).at(0);
  EXPECT_EQ(request.line, "GET /plain HTTP/1.1");
  EXPECT_EQ(request.Header("Content-Type"), "");
  for (const char* field : {"Authorization", "Date", "sk-device-uid", "sk-auth-realm", "deviceType"}) {
    EXPECT_FALSE(request.Header(field)) << field;
  }
}

TEST_F(HttpsTest, EveryMethodSendsItsBody) {
  for (const char* method : {"GET", "POST", "PUT", "PATCH"}) {
    server.Handle(method, "/resource", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.method + ":" + req.body, "text/plain");
    });
  }
  const struct {
    Response (RequestHandler::*send)();
    const char* method;
    const char* body;
  } cases[] = {
      {&RequestHandler::Get, "GET", ""},    {&RequestHandler::Post, "POST", ""},
      {&RequestHandler::Post, "POST", "{\"a\":1}"}, {&RequestHandler::Put, "PUT", "put"},
      {&RequestHandler::Patch, "PATCH", "patch"},
  };
  for (const auto& c : cases) {
    RequestHandler handler = Handler(server.URL("/resource"));
    handler.Body = c.body;
    const Response response = (handler.*c.send)();
    EXPECT_FALSE(response.err) << c.method;
    EXPECT_EQ(response.body, std::string(c.method) + ":" + c.body);
  }
}

TEST_F(HttpsTest, AnyStatusIsReturnedWithItsBodyAndNoError) {
  server.Handle("GET", "/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("no such thing", "text/plain");
  });
  const Response response = Handler(server.URL("/missing")).Get();
  EXPECT_FALSE(response.err);
  EXPECT_EQ(response.statusCode, 404);
  EXPECT_EQ(response.body, "no such thing");
}

TEST_F(HttpsTest, ABodyCutOffKeepsTheStatusAndThePartRead) {
  server.Handle("GET", "/cut", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1000, "application/json", [](size_t, size_t, httplib::DataSink& sink) {
      sink.write("0123456789", 10);
      return false;  // the connection ends 990 bytes early
    });
  });
  const Response response = Handler(server.URL("/cut")).Get();
  EXPECT_EQ(response.err.Text(), "httputil.Get: processRequest: reading the body: unexpected EOF");
  EXPECT_TRUE(response.err.Is(ErrUnexpectedEOF));
  EXPECT_EQ(response.statusCode, 200);
  EXPECT_EQ(response.body, "0123456789");
}

TEST_F(HttpsTest, ABodyBeyondTheLimitIsNotReadIntoMemory) {
  Server plain{{.tls = false}};  // no TLS: the size is the point, not the encryption of 64 MiB
  plain.Handle("GET", "/huge", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
      const std::string block(4 << 20, 'x');
      return offset <= static_cast<size_t>(kMaxBodyBytes) && sink.write(block.data(), block.size());
    });
  });
  const Response response = Handler(plain.URL("/huge")).Get();
  EXPECT_TRUE(response.err.Is(ErrBodyTooLarge));
  EXPECT_EQ(response.err.Text(), "httputil.Get: processRequest: reading the body: response body larger than its limit");
  EXPECT_EQ(response.statusCode, 200);
  EXPECT_LE(response.body.size(), static_cast<size_t>(kMaxBodyBytes));
}

TEST_F(HttpsTest, AnExceptionWhileTakingTheBodyStopsTheTransferAndIsItsError) {
  server.Handle("GET", "/body", [](const httplib::Request&, httplib::Response& res) { res.set_content("abc", "text/plain"); });
  const std::string url = server.URL("/body");
  const auto [target, urlErr] = ParseURL(url);
  ASSERT_FALSE(urlErr);
  Client client;
  Transfer transfer{"GET", url, &target, {}, nullptr, "", false,
                    [](long, std::string_view) -> bool { throw std::bad_alloc(); }};
  const TransferResult result = client.Send(transfer);
  EXPECT_TRUE(result.stopped);
  EXPECT_EQ(result.err.Text(), "out of memory");
  // The handle went back to the pool in a state the next request can use.
  EXPECT_EQ(Handler(url).Get().body, "abc");
}

TEST_F(HttpsTest, ErrorTextsNameTheMethodAndTheStep) {
  EXPECT_EQ(Handler("relative/checkin").Post().err.Text(),
            "httputil.Post: processRequest: URL: relative/checkin, error: invalid URL");
  EXPECT_EQ(Handler("https://h/\x01").Get().err.Text(),
            "httputil.Get:  making the request: parse: \"https://h/\\x01\": invalid control character in URL");
  EXPECT_EQ(Handler("https://h:99999/").Patch().err.Text().rfind("httputil.Patch: making the request: parse: ", 0), 0u);

  const int closed = ClosedPort();
  const Response unsent = Handler("https://127.0.0.1:" + std::to_string(closed) + "/x").Put();
  EXPECT_EQ(unsent.err.Text(), "httputil.Put: processRequest: sending the request: connect to 127.0.0.1 port " +
                                   std::to_string(closed) + ": Connection refused");
  EXPECT_EQ(unsent.statusCode, 0);
}

TEST_F(HttpsTest, UntrustedServersAreRefused) {
  TestCA otherCA("another root");
  Server foreign({.tls = true, .ca = &otherCA});
  Server wrongName({.tls = true, .ca = &ca, .names = {"mgmt.other.example"}});
  Server oldTLS({.tls = true, .ca = &ca, .maxTLSVersion = TLS1_1_VERSION});
  // `reason`: a word of the TLS library's own explanation, so that no other failure passes.
  const auto expectRefused = [&](Server& target, const char* what, const char* reason) {
    const Response response = Handler(target.URL("/")).Get();
    EXPECT_EQ(response.err.Text().rfind("httputil.Get: processRequest: sending the request: ", 0), 0u)
        << what << ": " << response.err.Text();
    EXPECT_NE(response.err.Text().find(reason), std::string::npos) << what << ": " << response.err.Text();
    EXPECT_TRUE(target.Requests().empty()) << what;
  };
  expectRefused(foreign, "certificate of another CA", "certificate");
  expectRefused(wrongName, "certificate for another name", "subject name");
  if (oldTLS.Valid()) {
    expectRefused(oldTLS, "TLS 1.1 only", "protocol version");
  } else {
    ADD_FAILURE() << "this machine's OpenSSL cannot serve TLS 1.1 at all";
  }

  Trust("-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n");
  expectRefused(server, "trust bundle without a usable certificate", "certificate");

  // An unreadable bundle means the system's roots, which do not hold this test's CA.
  EXPECT_EQ(LoadTrustRoots(dir / "absent.pem"), nullptr);
  EXPECT_EQ(LoadTrustRoots(dir.Path().string()), nullptr);  // a folder cannot be read either
  qentest::WriteFile(dir / "empty.pem", "");
  EXPECT_NE(LoadTrustRoots(dir / "empty.pem"), nullptr);  // read, and holds no certificate
  Transport::Shared().SetTrustRoots(nullptr);
  expectRefused(server, "system roots", "certificate");

  // Blocks that do not parse are skipped; the good one still counts.
  Trust("-----BEGIN CERTIFICATE-----\nZ2FyYmFnZQ==\n-----END CERTIFICATE-----\n" + ca.CertificatePEM());
  EXPECT_FALSE(Handler(server.URL("/")).Get().err);
}

TEST_F(HttpsTest, RedirectsFollowOnlyToHttpAndHttps) {
  server.Handle("GET", "/old", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/new"); });
  server.Handle("GET", "/new", [](const httplib::Request&, httplib::Response& res) { res.set_content("new", "text/plain"); });
  server.Handle("GET", "/file", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/hostname"); });
  server.Handle("GET", "/ftp", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("ftp://127.0.0.1/x"); });
  const std::string nowhere = "https://127.0.0.1:" + std::to_string(ClosedPort()) + "/";
  server.Handle("GET", "/nowhere", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(nowhere); });

  const Response followed = Handler(server.URL("/old")).Get();
  EXPECT_FALSE(followed.err);
  EXPECT_EQ(followed.body, "new");
  for (const char* path : {"/file", "/ftp", "/nowhere"}) {
    const Response refused = Handler(server.URL(path)).Get();
    EXPECT_EQ(refused.err.Text().rfind("httputil.Get: processRequest: sending the request: ", 0), 0u)
        << path << ": " << refused.err.Text();
    EXPECT_EQ(refused.statusCode, 0) << path;
    EXPECT_EQ(refused.body, "") << path;
  }
}

TEST_F(HttpsTest, RedirectedPutAndPatchGoOnAsGetExceptAfter307And308) {
  for (const char* method : {"PUT", "PATCH"}) {
    server.Handle(method, "/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/new", 302); });
    server.Handle(method, "/kept", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/new", 307); });
    server.Handle(method, "/new", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.method + ":" + req.body, "text/plain");
    });
  }
  server.Handle("GET", "/new", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.method + ":" + req.body, "text/plain");
  });
  const struct {
    Response (RequestHandler::*send)();
    const char* path;
    const char* reply;
  } cases[] = {
      {&RequestHandler::Put, "/moved", "GET:"},
      {&RequestHandler::Patch, "/moved", "GET:"},
      {&RequestHandler::Put, "/kept", "PUT:data"},
      {&RequestHandler::Patch, "/kept", "PATCH:data"},
  };
  for (const auto& c : cases) {
    RequestHandler handler = Handler(server.URL(c.path));
    handler.Body = "data";
    const Response response = (handler.*c.send)();
    EXPECT_FALSE(response.err) << c.path << ": " << response.err.Text();
    EXPECT_EQ(response.statusCode, 200) << c.path;
    EXPECT_EQ(response.body, c.reply) << c.path;
  }

  // Another server gets neither the cookies nor the signature.
  Server other{{.tls = true, .ca = &ca}};
  other.Handle("GET", "/landing", [](const httplib::Request&, httplib::Response& res) { res.set_content("there", "text/plain"); });
  const std::string away = other.URL("/landing");
  server.Handle("PUT", "/away", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(away, 303); });
  RequestHandler handler = Handler(server.URL("/away"));
  handler.EnableHMAC = true;
  handler.Cookies = {{"session", "secret"}};
  EXPECT_EQ(handler.Put().body, "there");
  const auto landed = other.Requests();
  ASSERT_EQ(landed.size(), 1u);
  EXPECT_FALSE(landed[0].Header("Cookie"));
  EXPECT_FALSE(landed[0].Header("Authorization"));
  EXPECT_TRUE(landed[0].Header("sk-device-uid"));
}

TEST_F(HttpsTest, CookiesAndTheSignatureFollowARedirectOnlyToTheSameServer) {
  Server other{{.tls = true, .ca = &ca}};
  other.Handle("GET", "/landing", [](const httplib::Request&, httplib::Response& res) { res.set_content("there", "text/plain"); });
  const std::string away = other.URL("/landing");
  server.Handle("GET", "/away", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(away); });
  server.Handle("GET", "/here", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/landing"); });
  server.Handle("GET", "/landing", [](const httplib::Request&, httplib::Response& res) { res.set_content("here", "text/plain"); });
  for (const char* path : {"/here", "/away"}) {
    RequestHandler handler = Handler(server.URL(path));
    handler.EnableHMAC = true;
    handler.Cookies = {{"session", "secret"}};
    EXPECT_FALSE(handler.Get().err) << path;
  }
  const auto here = server.Requests();
  ASSERT_EQ(here.size(), 3u);
  EXPECT_EQ(here[1].path, "/landing");
  EXPECT_EQ(here[1].Header("Cookie"), "session=secret");
  EXPECT_TRUE(here[1].Header("Authorization"));
  const auto elsewhere = other.Requests();
  ASSERT_EQ(elsewhere.size(), 1u);
  EXPECT_FALSE(elsewhere[0].Header("Cookie"));
  EXPECT_FALSE(elsewhere[0].Header("Authorization"));
}

TEST_F(HttpsTest, SequentialRequestsShareOneConnection) {
  server.Handle("POST", "/samples", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  RequestHandler handler = Handler(server.URL("/samples"));
  handler.EnableHMAC = true;
  handler.Body = "{}";
  for (int i = 0; i < 20; ++i) ASSERT_FALSE(handler.Post().err);
  for (int i = 0; i < 5; ++i) ASSERT_FALSE(Handler(server.URL("/samples")).Post().err);  // new handlers, same pool
  EXPECT_EQ(server.Requests().size(), 25u);
  EXPECT_EQ(server.ConnectionCount(), 1u);
}

TEST_F(HttpsTest, OverlappingRequestsUseConnectionsOfTheirOwnThatLaterRequestsReuse) {
  // Both requests are held until both have arrived, so they overlap in time.
  std::mutex mutex;
  std::condition_variable bothArrived;
  int arrived = 0;
  server.Handle("GET", "/together", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mutex);
    ++arrived;
    bothArrived.notify_all();
    bothArrived.wait_for(lock, std::chrono::seconds(20), [&] { return arrived >= 2; });
    res.set_content("ok", "text/plain");
  });
  server.Handle("GET", "/alone", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  {
    std::jthread first([&] { EXPECT_FALSE(Handler(server.URL("/together")).Get().err); });
    EXPECT_FALSE(Handler(server.URL("/together")).Get().err);
  }
  EXPECT_EQ(server.ConnectionCount(), 2u);

  // Requests that alternate between two servers each find the connection to their own.
  Server other{{.tls = true, .ca = &ca}};
  other.Handle("GET", "/alone", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(Handler(server.URL("/alone")).Get().err);
    EXPECT_FALSE(Handler(other.URL("/alone")).Get().err);
  }
  EXPECT_EQ(server.ConnectionCount(), 2u);
  EXPECT_EQ(other.ConnectionCount(), 1u);
}

TEST_F(HttpsTest, ConcurrentHandlersShareTheTransportSafely) {
  server.Handle("POST", "/samples", mgmtserver::Signed(settings.key, [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok", "text/plain");
  }));
  std::atomic<int> failures{0};
  {
    std::vector<std::jthread> tasks;
    for (int task = 0; task < 6; ++task) {
      tasks.emplace_back([&, task] {
        for (int i = 0; i < 10; ++i) {
          RequestHandler handler = Handler(server.URL("/samples"));
          handler.EnableHMAC = true;
          handler.Body = "sample " + std::to_string(task) + "/" + std::to_string(i);
          const Response response = handler.Post();
          if (response.err || response.statusCode != 200) ++failures;
        }
      });
    }
  }
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(server.Requests().size(), 60u);
}

TEST_F(HttpsTest, ATransferThatMovesNothingIsGivenUp) {
  // The reply waits until the client gave up (shared: the worker may still leave it after the test).
  const auto late = std::make_shared<qentest::Gate>();
  server.Handle("GET", "/silent", [late](const httplib::Request&, httplib::Response& res) {
    late->Pass();
    res.set_content("late", "text/plain");
  });
  const std::string url = server.URL("/silent");
  const auto [target, err] = ParseURL(url);
  const Headers headers;
  Client client;
  const TransferResult result = client.Send({"GET", url, &target, "", &headers, "", false, {}, std::chrono::seconds(1)});
  EXPECT_FALSE(result.responded);
  EXPECT_EQ(result.err.Text(), "stalled: no data moved for 1 seconds");
  late->Release();
}

void Ignore(int) {}

TEST(DialAddress, ASignalDoesNotCutTheWaitForTheConnectionShort) {
  const mgmtserver::SilentPort silent;
  ASSERT_TRUE(silent.Valid());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(silent.Port()));

  struct sigaction ignore {}, previous {};
  ignore.sa_handler = &Ignore;  // no SA_RESTART: the signal interrupts a waiting poll
  sigaction(SIGUSR1, &ignore, &previous);
  const pthread_t dialler = pthread_self();
  std::jthread interrupter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pthread_kill(dialler, SIGUSR1);
  });
  EXPECT_LT(DialAddress(AF_INET, SOCK_STREAM, 0, reinterpret_cast<sockaddr*>(&address), sizeof address,
                        SteadyClock::now() + std::chrono::seconds(1)),
            0);
  EXPECT_EQ(errno, ETIMEDOUT);
  interrupter.join();
  sigaction(SIGUSR1, &previous, nullptr);
}

TEST(ConnectTimeout, ComesFromTheSettingsAndAHugeValueIsHarmless) {
  TestSettings settings;
  const auto post = [&](int port) {
    RequestHandler handler;
    handler.RawURL = "https://127.0.0.1:" + std::to_string(port) + "/checkin";
    handler.Settings = &settings.source;
    return handler.Post();
  };
  settings.timeoutSec = std::numeric_limits<int64_t>::max();
  const int closed = ClosedPort();
  EXPECT_EQ(post(closed).err.Text(), "httputil.Post: processRequest: sending the request: connect to 127.0.0.1 port " +
                                         std::to_string(closed) + ": Connection refused");

  const mgmtserver::SilentPort silent;
  ASSERT_TRUE(silent.Valid());
  settings.timeoutSec = 1;
  const auto start = SteadyClock::now();
  EXPECT_EQ(post(silent.Port()).err.Text(), "httputil.Post: processRequest: sending the request: connect to 127.0.0.1 port " +
                                                std::to_string(silent.Port()) + ": Connection timed out");
  EXPECT_LT(SteadyClock::now() - start, std::chrono::seconds(30));  // not the default minute
}

TEST(WaitForHost, ProbesTenTimesWithAPauseAfterEachFailure) {
  int probes = 0;
  int pauses = 0;
  EXPECT_FALSE(detail::WaitForHost([&] { return ++probes, false; }, [&] { ++pauses; }));
  EXPECT_EQ(probes, 10);
  EXPECT_EQ(pauses, 10);

  probes = pauses = 0;
  EXPECT_TRUE(detail::WaitForHost([&] { return ++probes == 3; }, [&] { ++pauses; }));
  EXPECT_EQ(probes, 3);
  EXPECT_EQ(pauses, 2);
}

TEST(IsHostReachable, DialsTheHostOrWritesCONNECTToTheProxy) {
  TestSettings settings;
  httplib::Server listening;
  const int open = listening.bind_to_any_port("127.0.0.1");
  EXPECT_TRUE(IsHostReachable("http://127.0.0.1:" + std::to_string(open) + "/x", settings.source));
  EXPECT_FALSE(IsHostReachable("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x", settings.source));
  EXPECT_FALSE(IsHostReachable("http://127.0.0.1:99999/x", settings.source));  // does not parse

  mgmtserver::ConnectProxy proxy;
  const struct {
    const char* url;
    std::string proxyURL;
    const char* authorization;  // from the settings
    const char* line;
    const char* host;
    const char* sentAuthorization;
  } cases[] = {
      {"https://mgmt.example.com/checkin", proxy.URL(), "Basic dTpw", "CONNECT mgmt.example.com:443 HTTP/1.1",
       "mgmt.example.com", "Basic dTpw"},
      {"http://mgmt.example.com:8080/x", proxy.URL(), "", "CONNECT mgmt.example.com:8080 HTTP/1.1",
       "mgmt.example.com:8080", nullptr},
      {"http://mgmt.example.com/x", proxy.URL("alice:pw"), "", "CONNECT mgmt.example.com:80 HTTP/1.1",
       "mgmt.example.com", "Basic YWxpY2U6cHc="},
  };
  size_t seen = 0;
  for (const auto& c : cases) {
    settings.proxy = {{c.proxyURL, c.authorization}, {}};
    EXPECT_TRUE(IsHostReachable(c.url, settings.source)) << c.url;
    const auto requests = proxy.WaitForRequests(++seen);
    ASSERT_EQ(requests.size(), seen);
    EXPECT_EQ(requests.back().line, c.line);
    EXPECT_EQ(requests.back().Header("Host"), c.host);
    EXPECT_EQ(requests.back().Header("Proxy-Authorization"),
              c.sentAuthorization ? std::optional<std::string>(c.sentAuthorization) : std::nullopt);
  }
}

struct DownloadOutcome {
  std::optional<DownloadResponse> response;
  std::optional<errorutil::Error> err;
};

DownloadOutcome RunDownload(RequestHandler& handler, const std::string& destination) {
  syncutil::Channel<DownloadResponse> responses;
  syncutil::Channel<errorutil::Error> errors;
  std::jthread task([&] { handler.Download(destination, responses, errors); });
  DownloadOutcome outcome;
  outcome.response = responses.Receive();
  outcome.err = errors.Receive();
  return outcome;
}

class DownloadTest : public HttpsTest {
 protected:
  void SetUp() override {
    HttpsTest::SetUp();
    server.Handle("GET", "/package", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("file_hash_value", "ABC");
      res.set_content("package bytes", "application/octet-stream");
    });
    server.Handle("GET", "/broken", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
      res.set_content("server error", "text/plain");
    });
    server.Handle("GET", "/cut", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(1000, "application/octet-stream", [](size_t, size_t, httplib::DataSink& sink) {
        sink.write("0123456789", 10);
        return false;  // the connection ends 990 bytes early
      });
    });
  }
  std::string destination = dir / "package.deb";
};

TEST_F(DownloadTest, OkBodyLandsInAPrivateFile) {
  RequestHandler handler = Handler(server.URL("/package"));
  handler.EnableHMAC = true;
  const DownloadOutcome outcome = RunDownload(handler, destination);
  ASSERT_TRUE(outcome.response) << (outcome.err ? outcome.err->Text() : "");
  EXPECT_FALSE(outcome.err);
  EXPECT_EQ(outcome.response->statusCode, 200);
  EXPECT_EQ(outcome.response->headers.Get("file_hash_value"), "ABC");
  EXPECT_EQ(qentest::ReadFile(destination), "package bytes");
  struct stat status {};
  ASSERT_EQ(stat(destination.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  const auto request = server.Requests().at(0);
  EXPECT_EQ(request.Header("Connection"), "close");
  EXPECT_EQ(mgmtserver::CheckSignature(request, settings.key), "");
}

TEST_F(DownloadTest, OtherStatusIsDeliveredAndTheFileIsNotTouched) {
  qentest::WriteFile(destination, "previous");
  RequestHandler handler = Handler(server.URL("/broken"));
  const DownloadOutcome outcome = RunDownload(handler, destination);
  ASSERT_TRUE(outcome.response);
  EXPECT_EQ(outcome.response->statusCode, 500);
  EXPECT_FALSE(outcome.err);
  EXPECT_EQ(qentest::ReadFile(destination), "previous");

  const std::string absent = dir / "absent.deb";
  RequestHandler missing = Handler(server.URL("/broken"));
  EXPECT_TRUE(RunDownload(missing, absent).response);
  EXPECT_FALSE(std::filesystem::exists(absent));
}

TEST_F(DownloadTest, CutOffTransferIsRetriedFiveTimesOnlyWhenWaitingOnNetwork) {
  RequestHandler waiting = Handler(server.URL("/cut"));
  waiting.WaitOnNetwork = true;
  DownloadOutcome outcome = RunDownload(waiting, destination);
  ASSERT_TRUE(outcome.err);
  EXPECT_FALSE(outcome.response);
  EXPECT_EQ(outcome.err->Text(), "httputil.Download: copying the body: unexpected EOF ");
  EXPECT_EQ(server.Requests().size(), 5u);
  EXPECT_EQ(qentest::ReadFile(destination), "0123456789");  // the last partial file stays

  RequestHandler once = Handler(server.URL("/cut"));
  outcome = RunDownload(once, destination);
  ASSERT_TRUE(outcome.err);
  EXPECT_EQ(server.Requests().size(), 6u);
}

TEST_F(DownloadTest, NeverWritesThroughASymbolicLink) {
  const std::string target = dir / "victim";
  qentest::WriteFile(target, "keep me");
  std::filesystem::create_symlink(target, destination);
  RequestHandler handler = Handler(server.URL("/package"));
  const DownloadOutcome outcome = RunDownload(handler, destination);
  ASSERT_TRUE(outcome.err);
  EXPECT_EQ(outcome.err->Text().rfind("httputil.Download: creating the file: ", 0), 0u) << outcome.err->Text();
  EXPECT_EQ(qentest::ReadFile(target), "keep me");
}

TEST_F(DownloadTest, NothingSignedGoesOutWhenTheKeyCannotBeRead) {
  server.Handle("POST", "/checkin", [](const httplib::Request&, httplib::Response& res) { res.status = 401; });
  settings.keyErr = errorutil::Error("getHmacKey: store unreadable");
  RequestHandler post = Handler(server.URL("/checkin"));
  post.EnableHMAC = true;
  const Response response = post.Post();
  EXPECT_EQ(response.err.Text(), "httputil.Post: processRequest: signing the request: getHmacKey: store unreadable");
  EXPECT_TRUE(response.err.Is(settings.keyErr));
  EXPECT_EQ(response.statusCode, 0);

  RequestHandler download = Handler(server.URL("/package"));
  download.EnableHMAC = true;
  const DownloadOutcome outcome = RunDownload(download, destination);
  ASSERT_TRUE(outcome.err);
  EXPECT_EQ(outcome.err->Text(), "httputil.Download: signing the request: getHmacKey: store unreadable");
  EXPECT_FALSE(std::filesystem::exists(destination));
  EXPECT_TRUE(server.Requests().empty());

  post.EnableHMAC = false;  // the key is not needed
  EXPECT_EQ(post.Post().statusCode, 401);

  // Nothing stored is no failure: the request is signed with the empty key.
  settings.keyErr = {};
  settings.key.clear();
  post.EnableHMAC = true;
  EXPECT_EQ(post.Post().statusCode, 401);
  ASSERT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(mgmtserver::CheckSignature(server.Requests().back(), ""), "");
}

TEST_F(DownloadTest, SendFailureGoesOnTheErrorQueue) {
  RequestHandler handler = Handler("https://127.0.0.1:" + std::to_string(ClosedPort()) + "/package");
  const DownloadOutcome outcome = RunDownload(handler, destination);
  ASSERT_TRUE(outcome.err);
  EXPECT_EQ(outcome.err->Text().rfind("httputil.Download: sending the request: ", 0), 0u) << outcome.err->Text();
  EXPECT_FALSE(std::filesystem::exists(destination));
}


// A reply that keeps trickling never stalls: only a limit on the whole exchange ends it.
class SlowServerTest : public HttpsTest {
 protected:
  void SetUp() override {
    HttpsTest::SetUp();
    server.Handle("POST", "/slow", trickle.Handler());
    server.Handle("GET", "/slow", trickle.Handler());
  }
  mgmtserver::Trickle trickle{std::chrono::milliseconds(200), 100};  // 20 s for the whole body
};

TEST_F(SlowServerTest, ARequestEndsAtItsTimeLimitHoweverItsReplyTrickles) {
  const ShortTransferLimits limits({.request = std::chrono::seconds(1)});
  RequestHandler handler = Handler(server.URL("/slow"));
  const Response response = handler.Post();
  EXPECT_EQ(response.err.Text(), "httputil.Post: processRequest: reading the body: time limit: not done within 1 seconds");
  EXPECT_EQ(response.statusCode, 200);
  EXPECT_EQ(trickle.Completed(), 0u);
}

// A download may take long, but not at a trickle.
TEST_F(SlowServerTest, ADownloadEndsBelowItsFloorOfThroughputOrAtItsTimeLimit) {
  struct Case {
    TransferLimits limits;
    const char* error;
  } cases[] = {
      {{.download = std::chrono::hours(1), .downloadFloorBytesPerSec = 100, .floorWindow = std::chrono::seconds(1)},
       "httputil.Download: copying the body: too slow: fewer than 100 bytes a second for 1 seconds "},
      {{.download = std::chrono::seconds(1), .downloadFloorBytesPerSec = 0},
       "httputil.Download: copying the body: time limit: not done within 1 seconds "},
  };
  for (const Case& c : cases) {
    const ShortTransferLimits limits(c.limits);
    RequestHandler handler = Handler(server.URL("/slow"));
    const DownloadOutcome outcome = RunDownload(handler, dir / "package.deb");
    ASSERT_TRUE(outcome.err) << c.error;
    EXPECT_EQ(outcome.err->Text(), c.error);
  }
  EXPECT_EQ(trickle.Completed(), 0u);
}

TEST_F(SlowServerTest, AHaltEndsTheRequestsInFlightAndSendsNoNewOneUntilItEnds) {
  server.Handle("GET", "/quick", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  RequestHandler slow = Handler(server.URL("/slow"));
  Response inFlight;
  std::jthread waiting([&] { inFlight = slow.Get(); });
  ASSERT_TRUE(trickle.AwaitActive());
  {
    const HaltRequests halt;
    waiting.join();
    // Whether the head of the reply came first is up to the server.
    EXPECT_TRUE(inFlight.err.Text().ends_with(": halted: the service is stopping")) << inFlight.err.Text();
    RequestHandler quick = Handler(server.URL("/quick"));
    EXPECT_EQ(quick.Get().err.Text(), "httputil.Get: processRequest: sending the request: halted: the service is stopping");
    EXPECT_EQ(server.Requests().size(), 1u) << "the halted request was not sent";
  }
  RequestHandler quick = Handler(server.URL("/quick"));
  EXPECT_EQ(quick.Get().body, "ok");
  EXPECT_EQ(trickle.Completed(), 0u);
}

}  // namespace
}  // namespace httputil
