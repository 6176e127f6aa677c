/*
 * Runs the command-socket server on Unix sockets in temporary folders and checks its replies, its
 * limits and the ways it ends. Complete calls go through the client, while RawConnection sends
 * chosen bytes, so a test can cut a request short, overlap calls or watch the socket close. A Gate
 * holds Wait calls inside the server until the test releases them, which fixes the order of events
 * without relying on timing. Tests that break one connection then make a call on another, to show
 * that the server still answers. The last tests turn to the client: what it logs and how it
 * reports failed connections.
 */
#include "qenDuvoAgent/commandsocket/allocation_test_util.h"
#include "qenDuvoAgent/commandsocket/client.h"
#include "qenDuvoAgent/commandsocket/pending_replies.h"
#include "qenDuvoAgent/commandsocket/server.h"
#include "qenDuvoAgent/commandsocket/testing.h"
#include "logger/logger.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace commandsocket {
namespace {

using testing::Gate;
using testing::RunningServer;
using testing::TestService;

// A connection that writes whatever bytes a test gives it and decodes what comes back.
class RawConnection {
 public:
  // Takes ownership of a new descriptor. A failed connect is only recorded, because a constructor
  // cannot carry a fatal assertion; tests that depend on it ask Connected().
  explicit RawConnection(const std::string& path) : fd_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const sockaddr_un address = SocketAddress(path).value;
    connected_ = connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~RawConnection() { close(fd_); }

  bool Connected() const { return connected_; }
  // A peer that closed already is no failure here: what comes back (or not) is checked after.
  void Send(const std::string& bytes) {
    const errorutil::Error err = SendAll(fd_, bytes);
    ASSERT_TRUE(!err || err.Is(ErrPeerClosed)) << err.Text();
  }
  // Encodes the argument as the text body, which CallWithBody puts behind the request header. It
  // returns once the bytes are sent, so several calls can be in flight before a Reply is read.
  void Call(std::string_view method, uint64_t seq, std::string_view arg) {
    std::string out;
    encoder_.Text(out, arg);
    CallWithBody(method, seq, out);
  }
  void CallWithBody(std::string_view method, uint64_t seq, const std::string& body) {
    std::string out;
    encoder_.Request(out, {std::string(method), seq});
    Send(out + body);
  }
  // The next reply: its header, and its text or "" after an error.
  Response Reply(std::string* text = nullptr) {
    Response response;
    EXPECT_FALSE(decoder_.Response(response));
    std::string body;
    // The body message has to be consumed after an error too, or the next Reply would take it for
    // a header. The text then stays empty.
    EXPECT_FALSE(response.error.empty() ? decoder_.Text(body) : decoder_.Discard());
    if (text != nullptr) *text = body;
    return response;
  }
  // Everything the server still sends before it closes the connection.
  std::string Rest() {
    std::string bytes;
    char buffer[256];
    // Blocks until recv gives 0 for an orderly close or a negative value for an error, so it
    // returns only if the server ends the connection.
    for (ssize_t count; (count = recv(fd_, buffer, sizeof buffer, 0)) > 0;) bytes.append(buffer, count);
    return bytes;
  }
  // Closes only the sending direction: the server sees the end of its input, while replies can
  // still be received here.
  void EndWriting() { shutdown(fd_, SHUT_WR); }
  bool HasBytes() {
    char byte = 0;
    // MSG_PEEK leaves the byte queued, so a later Reply still decodes the whole message.
    return recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 1;
  }
  // Whether the server closed the connection, without waiting.
  bool ClosedByServer() {
    char byte = 0;
    // Only an orderly close gives 0. An open connection with nothing queued gives -1, and one with
    // unread bytes gives 1, so both count as not closed.
    return recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
  }

 private:
  int fd_;
  bool connected_ = false;
  Encoder encoder_;
  // Members are initialised in declaration order, so the source must follow fd_ and the decoder
  // must follow the source.
  SocketSource source_{fd_};
  Decoder decoder_{source_};
};

// Frames content as one message: its byte count, then the bytes themselves.
std::string Message(std::string_view content) {
  std::string out;
  PutUint(out, content.size());
  return out.append(content);
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(server_.Start(TestService(gate_))); }
  std::string Method(std::string_view op) { return fmt::format("APICommand.{}", op); }

  // Declared before server_ so that it is destroyed after it: the Wait operation holds a reference
  // to this gate.
  Gate gate_;
  RunningServer server_;
};

TEST_F(ServerTest, AnswersCallsWithTheirReplyOrError) {
  Client client;
  ASSERT_FALSE(client.Connect(server_.Path()));
  auto echo = client.Call(Method("Echo"), "-");
  EXPECT_FALSE(echo.err);
  EXPECT_EQ(echo.value, "-");
  auto empty = client.Call(Method("Empty"), "");
  EXPECT_FALSE(empty.err);
  EXPECT_EQ(empty.value, "");
  // Fail sets a reply text as well as returning an error, so the empty value below shows that the
  // text is dropped when a call fails.
  auto failed = client.Call(Method("Fail"), "x");
  ASSERT_TRUE(failed.err);
  EXPECT_EQ(failed.err.Text(), "SendBeacon: device is not enrolled");
  EXPECT_EQ(failed.value, "");
  auto again = client.Call(Method("Echo"), "still here");
  EXPECT_EQ(again.value, "still here");

  // This helper takes the bare operation name and opens its own connection from the path, unlike
  // the calls on the client above.
  EXPECT_FALSE(ExecuteDuvoCommandAt(server_.Path(), "Echo", "-"));
  EXPECT_EQ(ExecuteDuvoCommandAt(server_.Path(), "Fail", "").Text(),
            "SendBeacon: device is not enrolled");
}

TEST_F(ServerTest, ErrorRepliesKeepTheConnectionUsable) {
  RawConnection connection(server_.Path());
  ASSERT_TRUE(connection.Connected());
  // The cases follow the branches of ServiceTable::Find. "APICommand.Nope" splits into a known
  // service and an unknown operation, "Other.Echo" fails at the service, and the last two have no
  // dot to split at. Each error repeats the full method text.
  const struct {
    std::string method;
    std::string error;
  } cases[] = {
      {"APICommand.Nope", "rpc: can't find method APICommand.Nope"},
      {"Other.Echo", "rpc: can't find service Other.Echo"},
      {"NoDot", "rpc: service/method request ill-formed: NoDot"},
      {"", "rpc: service/method request ill-formed: "},
  };
  uint64_t seq = 10;
  for (const auto& c : cases) {
    // All four calls share one connection, so the server must consume the body even when no
    // operation is found; otherwise it would read the leftover body as the next request.
    connection.Call(c.method, seq, "body read and dropped");
    Response reply = connection.Reply();
    EXPECT_EQ(reply.error, c.error);
    EXPECT_EQ(reply.serviceMethod, c.method);
    EXPECT_EQ(reply.seq, seq++);
  }
  // A body that is not text: a number.
  RawConnection other(server_.Path());
  other.CallWithBody(Method("Echo"), 3, Message("\x06\x00\x05"));
  Response bad = other.Reply();
  EXPECT_EQ(bad.error, "decode: type mismatch: expected text, received type 3");
  EXPECT_EQ(bad.seq, 3u);

  std::string text;
  connection.Call(Method("Echo"), 99, "after the errors");
  EXPECT_EQ(connection.Reply(&text).seq, 99u);
  EXPECT_EQ(text, "after the errors");
  // The undecodable body was framed as a whole message, so this connection can also carry on with
  // the next request.
  other.Call(Method("Echo"), 4, "also");
  other.Reply(&text);
  EXPECT_EQ(text, "also");
}

TEST_F(ServerTest, CallsInFlightAreAnsweredWithTheirOwnSeq) {
  RawConnection connection(server_.Path());
  connection.Call(Method("Wait"), 1, "first");
  // Sent while the first call is held at the gate. It can be answered only if the server goes on
  // reading this connection during a running call.
  connection.Call(Method("Echo"), 2, "second");
  std::string text;
  Response reply = connection.Reply(&text);
  EXPECT_EQ(reply.seq, 2u);  // the later call finished first
  EXPECT_EQ(text, "second");
  gate_.Release();
  reply = connection.Reply(&text);
  EXPECT_EQ(reply.seq, 1u);
  EXPECT_EQ(reply.serviceMethod, Method("Wait"));
  EXPECT_EQ(text, "first");
}

TEST_F(ServerTest, PendingCallsReplyBeforeTheConnectionCloses) {
  RawConnection connection(server_.Path());
  connection.Call(Method("Wait"), 7, "late");
  // Ends the input while the gate is still shut, so the reply is owed on a connection that will
  // bring no more requests.
  connection.EndWriting();
  gate_.AwaitWaiting(1);
  gate_.Release();
  std::string text;
  EXPECT_EQ(connection.Reply(&text).seq, 7u);
  EXPECT_EQ(text, "late");
  EXPECT_EQ(connection.Rest(), "");  // then the server closes
}

TEST_F(ServerTest, AReplyIsPendingFromTheCallUntilItIsWritten) {
  // The count is not tied to a server object, so this first checks that nothing is pending before
  // the test makes its own call. A wait of zero tests the present state.
  EXPECT_TRUE(AwaitNoPendingReply(std::chrono::milliseconds(0)));
  RawConnection connection(server_.Path());
  connection.Call(Method("Wait"), 3, "held");
  gate_.AwaitWaiting(1);
  // The call is held at the gate, so the 20 ms must run out with its reply still pending.
  EXPECT_FALSE(AwaitNoPendingReply(std::chrono::milliseconds(20)));
  gate_.Release();
  ASSERT_TRUE(AwaitNoPendingReply(std::chrono::seconds(10)));
  // HasBytes does not wait, so it fails if the count can reach zero before the reply is in the
  // socket.
  EXPECT_TRUE(connection.HasBytes());  // written before the count fell
  std::string text;
  EXPECT_EQ(connection.Reply(&text).seq, 3u);
}

TEST_F(ServerTest, AClientThatHangsUpBeforeItsReplyDoesNotStopTheServer) {
  {
    RawConnection connection(server_.Path());
    // Wait returns its argument, so the reply is as large as this 1 MiB request and cannot simply
    // disappear into a socket buffer. Leaving the scope closes the connection while the call is
    // held.
    connection.Call(Method("Wait"), 0, std::string(1 << 20, 'x'));  // more than a socket buffer
    gate_.AwaitWaiting(1);
  }
  gate_.Release();  // the reply now goes to a closed connection
  EXPECT_FALSE(ExecuteDuvoCommandAt(server_.Path(), "Echo", "-"));
}

TEST_F(ServerTest, MalformedInputEndsOnlyThatConnection) {
  std::string header;
  Encoder encoder;
  encoder.Request(header, {"APICommand.Echo", 0});
  // The byte strings with an explicit length may hold zero bytes, which would otherwise end them
  // early. The last case is a valid header that is simply not followed by a body.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"value of an undefined type", Message("\xFF\x80\x00")},
      {"garbage", std::string("\xF0\x01\x02\x03", 4)},
      {"message cut short", std::string("\x20\x7F\x03", 3)},
      {"message of 2^30 bytes", std::string("\xFC\x40\x00\x00\x00", 5)},
      {"header without a body", header},
  };
  for (const auto& c : cases) {
    RawConnection connection(server_.Path());
    connection.Send(c.bytes);
    // Without this the server could go on waiting for the remainder of a cut-off message, and Rest
    // would wait with it.
    connection.EndWriting();
    std::string rest = connection.Rest();
    // Compared as a string_view, since == on two char pointers compares addresses. The expected
    // bytes below are a length of 3 and the text; the literal is split because E is a hex digit
    // and would be read as part of the escape.
    if (std::string_view(c.name) == "header without a body") {
      // The missing body is answered with an error reply before the connection ends.
      EXPECT_NE(rest.find("\x03" "EOF"), std::string::npos) << c.name;
    } else {
      EXPECT_EQ(rest, "") << c.name;
    }
  }
  EXPECT_FALSE(ExecuteDuvoCommandAt(server_.Path(), "Echo", "-"));
}

// A call that throws, or a request too large to hold in memory, ends its own connection
// only; the server serves on.
TEST_F(ServerTest, AFailureInsideAConnectionClosesOnlyThatConnection) {
  // Opened before both failures and used again after them, to show that a connection already in
  // place is unaffected.
  Client kept;
  ASSERT_FALSE(kept.Connect(server_.Path()));
  EXPECT_EQ(kept.Call(Method("Echo"), "before").value, "before");

  // The exception's own text, "broken", does not reach the caller, who sees only a connection that
  // ends without a reply.
  EXPECT_EQ(ExecuteDuvoCommandAt(server_.Path(), "Throw", "broken").Text(), "unexpected EOF");
  {
    std::string request;
    Encoder encoder;
    // The 4 MiB request is built before the 1 MiB allocation limit starts, so the limit meets the
    // server's handling of it and not this preparation. The scope lifts the limit before the
    // closing checks.
    encoder.Request(request, {Method("Echo"), 1});
    encoder.Text(request, std::string(4 << 20, 'x'));
    RawConnection large(server_.Path());
    testing::AllocationLimit limit(1 << 20);
    large.Send(request);
    EXPECT_EQ(large.Rest(), "");
  }
  EXPECT_EQ(kept.Call(Method("Echo"), "after").value, "after");
  EXPECT_FALSE(ExecuteDuvoCommandAt(server_.Path(), "Echo", "-"));
}

// Calls run on one pool shared by every connection: no more than its bound run at a time,
// and the rest are answered as places free up.
TEST(ServerPoolTest, CallsOverAllConnectionsRunUpToTheBound) {
  Gate gate;
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  Service service{"APICommand", {}};
  service.operations["Wait"] = [&](const std::string& arg, std::string& reply) {
    const int now = ++running;
    // Raises the maximum to now unless another call has already recorded as much. With most at 1
    // and now at 2, the exchange stores 2; if another thread stored 2 first, the failed exchange
    // reloads seen as 2 and the loop ends.
    for (int seen = most; seen < now && !most.compare_exchange_weak(seen, now);) {
    }
    gate.Pass();
    // Counted down before returning, so a call that takes over this place is not counted together
    // with this one.
    --running;
    reply = arg;
    return errorutil::Error();
  };
  RunningServer server({}, {.maxCalls = 2});
  ASSERT_FALSE(server.Start(std::move(service)));
  std::vector<std::unique_ptr<RawConnection>> connections;
  for (uint64_t seq = 0; seq < 5; ++seq) {
    // One connection for each call, so that a bound kept per connection would let all five run at
    // once and fail the test.
    connections.push_back(std::make_unique<RawConnection>(server.Path()));
    connections.back()->Call("APICommand.Wait", seq, "-");
  }
  gate.AwaitWaiting(2);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // room for a wrong third call
  EXPECT_EQ(running, 2);
  gate.Release();
  // The calls may finish in any order. Each reply waits in its own socket, so reading them by seq
  // is still correct.
  for (uint64_t seq = 0; seq < 5; ++seq) EXPECT_EQ(connections[seq]->Reply().seq, seq);
  EXPECT_EQ(most, 2);
}

// Peers that send nothing, or stop in the middle of a request, are closed once they have had
// their time; one whose call runs longer stays.
TEST(ServerLimitTest, ConnectionsThatSendNoRequestInTimeAreClosed) {
  Gate gate;
  RunningServer server({}, {.requestWait = std::chrono::milliseconds(300)});
  ASSERT_FALSE(server.Start(TestService(gate)));
  std::string request;
  Encoder encoder;
  encoder.Request(request, {"APICommand.Echo", 0});
  encoder.Text(request, "-");
  // This peer also sends nothing further for longer than the 300 ms, but it has a call running,
  // which must keep it open.
  RawConnection running(server.Path());
  running.Call("APICommand.Wait", 1, "held");
  gate.AwaitWaiting(1);
  // Counted once the held call is running, so both ends of that connection are already in the
  // baseline.
  const size_t descriptors = testing::CountEntries("/proc/self/fd");
  std::vector<std::unique_ptr<RawConnection>> stuck;
  for (int i = 0; i < 50; ++i) {
    stuck.push_back(std::make_unique<RawConnection>(server.Path()));  // sends nothing
    stuck.push_back(std::make_unique<RawConnection>(server.Path()));
    // Without its last two bytes the request is never complete, so the server is left waiting in
    // the middle of it.
    stuck.back()->Send(request.substr(0, request.size() - 2));
  }
  // The loop made 100 peers. Once the server has closed its ends, the descriptor count must be the
  // baseline plus the 100 ends held here; a higher count means that the server kept some open.
  EXPECT_TRUE(qentest::Eventually([&] {
    return std::all_of(stuck.begin(), stuck.end(), [](const auto& peer) { return peer->ClosedByServer(); });
  }));
  // The server's ends are closed while the peers still hold theirs.
  EXPECT_TRUE(qentest::Eventually([&] { return testing::CountEntries("/proc/self/fd") == descriptors + stuck.size(); }))
      << testing::CountEntries("/proc/self/fd") << " descriptors, " << descriptors << " before and " << stuck.size()
      << " of the peers";
  EXPECT_FALSE(running.ClosedByServer());
  gate.Release();
  std::string text;
  EXPECT_EQ(running.Reply(&text).seq, 1u);
  EXPECT_EQ(text, "held");
}

// Connections past the limit are closed unread, with one log line while they keep coming;
// once one closes, the next is served.
TEST(ServerLimitTest, ConnectionsPastTheLimitAreRefused) {
  Gate gate;
  RunningServer server({}, {.maxConnections = 3});
  ASSERT_FALSE(server.Start(TestService(gate)));
  std::vector<std::unique_ptr<RawConnection>> open;
  // Three silent connections fill the limit. They are queued ahead of the calls below, so those
  // are the ones refused.
  for (int i = 0; i < 3; ++i) open.push_back(std::make_unique<RawConnection>(server.Path()));
  qentest::TempDir logs;
  logger::Initialize("server", 1, 1, 4, 30, logs.Path().string());
  EXPECT_EQ(ExecuteDuvoCommandAt(server.Path(), "Echo", "-").Text(), "unexpected EOF");
  EXPECT_EQ(ExecuteDuvoCommandAt(server.Path(), "Echo", "-").Text(), "unexpected EOF");
  // Destroying the connection closes it, but the server notices that in its own time, so the next
  // call is retried until it is served.
  open.pop_back();
  EXPECT_TRUE(qentest::Eventually([&] { return !ExecuteDuvoCommandAt(server.Path(), "Echo", "-"); }));
  logger::Close();
  const std::string log = qentest::ReadFile(logs / "server.log");
  const std::string refusal = ": listenCommands: 3 connections open, refusing new ones";
  const size_t first = log.find(refusal);
  ASSERT_NE(first, std::string::npos) << log;
  // Two calls were certainly refused, and early retries may have been too, yet the message must
  // appear exactly once.
  EXPECT_EQ(log.find(refusal, first + 1), std::string::npos) << log;
}

TEST(ServerPeerTest, ARefusedPeerReceivesNoByte) {
  std::atomic<int> checked{0};
  RunningServer server([&](int fd) {
    ++checked;
    EXPECT_GE(fd, 0);
    return errorutil::Errorf("ValidatePeerName", "ValidatePeerName: process [intruder] not in allowlist");
  });
  Gate gate;
  ASSERT_FALSE(server.Start(TestService(gate)));
  RawConnection connection(server.Path());
  connection.Call("APICommand.Echo", 0, "-");
  // Rest returns every byte received before the close, so an error reply would show up here as
  // well as a normal one.
  EXPECT_EQ(connection.Rest(), "");
  EXPECT_EQ(checked, 1);
  EXPECT_EQ(ExecuteDuvoCommandAt(server.Path(), "Echo", "-").Text(), "unexpected EOF");
}

TEST(ServerLoopTest, AnInterruptIsActedOnAtTheNextPass) {
  Gate gate;
  RunningServer server;
  ASSERT_FALSE(server.Start(TestService(gate)));
  // The first pass has by now read the flag as false, so the interrupt raised next can only be
  // seen by the second pass. The Echo below is therefore still served.
  server.AwaitFirstPass();
  server.Interrupt();
  // The loop is waiting for a connection; it notices the interrupt once one arrives.
  EXPECT_FALSE(ExecuteDuvoCommandAt(server.Path(), "Echo", "-"));
  // Joins the accept loop, so the call after it cannot arrive while the loop is still ending.
  EXPECT_EQ(server.WaitForEnd(), Server::End::Interrupted);
  EXPECT_TRUE(ExecuteDuvoCommandAt(server.Path(), "Echo", "-"));  // the listener is closed
}

TEST(ServerLoopTest, RegistrationFailuresAndCallsWithoutAService) {
  Server server(nullptr);
  // Name and operations are both missing here; the name is checked first, so its error is the one
  // returned.
  EXPECT_EQ(server.Register({"", {}}).Text(), "rpc.Register: no service name");
  EXPECT_EQ(server.Register({"APICommand", {}}).Text(),
            "rpc.Register: service APICommand has no operations");
  Gate gate;
  EXPECT_FALSE(server.Register(TestService(gate)));
  EXPECT_EQ(server.Register(TestService(gate)).Text(), "rpc: service already defined: APICommand");

  RunningServer empty;
  // The operation itself exists, but under "Other", while the helper asks for "APICommand.Echo",
  // so the lookup fails at the service. Echo captures nothing and can outlive the gate and the
  // table it is copied from.
  ASSERT_FALSE(empty.Start({"Other", {{"Op", TestService(gate).operations["Echo"]}}}));
  EXPECT_EQ(ExecuteDuvoCommandAt(empty.Path(), "Echo", "-").Text(),
            "rpc: can't find service APICommand.Echo");
}

TEST(ClientTest, ASigningKeyReplyNeverReachesTheLog) {
  Service service{"APICommand", {}};
  // Both operations give the same distinctive text, so any difference in the log comes from the
  // operation's name.
  for (const char* op : {"RetrieveHMAC", "SendBeacon"}) {
    service.operations[op] = [](const std::string&, std::string& reply) {
      reply = "reply-text-42";
      return errorutil::Error();
    };
  }
  RunningServer server;
  ASSERT_FALSE(server.Start(std::move(service)));
  qentest::TempDir logs;
  logger::Initialize("client", 1, 1, 4, 30, logs.Path().string());
  EXPECT_FALSE(ExecuteDuvoCommandAt(server.Path(), "RetrieveHMAC", "group"));
  logger::Close();
  EXPECT_EQ(qentest::ReadFile(logs / "client.log").find("reply-text-42"), std::string::npos);

  // The same log file is used again, so the first check had to come before this call. This half is
  // the control: it shows that the log settings do record a reply text.
  logger::Initialize("client", 1, 1, 4, 30, logs.Path().string());
  EXPECT_FALSE(ExecuteDuvoCommandAt(server.Path(), "SendBeacon", "-"));
  logger::Close();
  EXPECT_NE(qentest::ReadFile(logs / "client.log").find("reply-text-42"), std::string::npos)
      << "other replies go to the debug log";
}

TEST(ClientTest, ConnectionFailuresAndEarlyCloses) {
  qentest::TempDir dir;
  EXPECT_EQ(ExecuteDuvoCommandAt(dir / "absent.sock", "Echo", "-").Text(),
            "ExecuteDuvoCommand: connect: No such file or directory");
  // 120 characters exceed the 108 bytes that Linux gives a socket path, so SocketAddress refuses
  // it before any connect.
  const std::string tooLong(120, 'x');
  EXPECT_EQ(ExecuteDuvoCommandAt(tooLong, "Echo", "-").Text(),
            "ExecuteDuvoCommand: connect: socket path too long: " + tooLong);

  // A server that reads the request and closes without a reply.
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const std::string closingPath = dir / "raw.sock";
  const sockaddr_un address = SocketAddress(closingPath).value;
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  // Listening starts before the thread does, so the client can connect and be queued even if
  // accept has not been reached.
  ASSERT_EQ(listen(listener, 1), 0);
  std::jthread server([listener] {
    int fd = accept(listener, nullptr, nullptr);
    char buffer[64];
    (void)recv(fd, buffer, sizeof buffer, 0);
    // If part of the request is still unread, this close may reset the client's end. SocketSource
    // reports a reset as the end of input, so the error is the same either way.
    close(fd);
  });
  EXPECT_EQ(ExecuteDuvoCommandAt(closingPath, "Echo", "-").Text(), "unexpected EOF");
  // The thread uses the listener in accept, so it has to finish before the descriptor is closed.
  server.join();
  close(listener);
}

}  // namespace
}  // namespace commandsocket
