/*
 * Checks how agent keys are cleaned, written to an .env file and sent to a local OpenCode server.
 * The pure text functions are tested with literal inputs, while the storing tests work in a
 * sandbox folder whose variables decide where the file goes. A shell script takes the place of
 * node, so the key check gets its verdict without a network. The HTTP client talks to StubServer,
 * which runs on its own thread and holds the connection open to show that the client stops reading
 * by itself.
 */
#include "desktop/agent_keys.h"

#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <atomic>
#include <thread>

#include "agent_sandbox.h"
#include "desktop/agent_status.h"

namespace zemro {
namespace {

TEST(KeyCleaning, WhiteSpaceAndControlsGoAnywhereAndTheLengthIsBounded) {
  // The last two byte pairs are the no-break space U+00A0 and the control U+0085, so cleaning has
  // to work on characters, not on single bytes.
  EXPECT_EQ(clean_key(" sk-ab\r\ncd\t\xC2\xA0\xC2\x85 "), "sk-abcd");
  EXPECT_EQ(clean_key(std::string(512, 'k')), std::string(512, 'k'));
  EXPECT_EQ(clean_key(std::string(513, 'k')), std::nullopt);
  // Nothing is left after cleaning, which counts as no key.
  EXPECT_EQ(clean_key(" \n\x7f "), std::nullopt);
  EXPECT_EQ(clean_key("s\xC3\xA9"), "s\xC3\xA9");  // OpenCode takes any other character
  EXPECT_EQ(clean_deepseek_key(" sk-1_2.3\n"), "sk-1_2.3");
  // A DeepSeek key is stricter: a character outside its set refuses the whole key instead of being
  // dropped.
  EXPECT_EQ(clean_deepseek_key("sk+1"), std::nullopt);
  EXPECT_EQ(clean_deepseek_key("sk-\xC3\xA9"), std::nullopt);
}

// Each case compares the whole file text, so a changed line ending or a lost comment fails too.
// DEEPSEEK_API_KEY_OLD must not be taken for the key, although it begins with the same name.
TEST(EnvRewrite, ByteForByte) {
  struct Case {
    const char* name;
    std::string before;
    std::optional<std::string> key;
    std::string after;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"crlf kept, key in place", "# c\r\nDEEPSEEK_API_KEY=old\r\nOTHER=1", "new",
            "# c\r\nDEEPSEEK_API_KEY=new\r\nOTHER=1\r\n"},
           {"two key lines become one at the first", "A=1\n DEEPSEEK_API_KEY = a\nB=2\nDEEPSEEK_API_KEY=b\n", "k",
            "A=1\nDEEPSEEK_API_KEY=k\nB=2\n"},
           {"no key line: appended", "A=1\n", "k", "A=1\nDEEPSEEK_API_KEY=k\n"},
           {"empty file", "", "k", "DEEPSEEK_API_KEY=k\n"},
           {"removed", "DEEPSEEK_API_KEY=a\r\nA=1\r\n", std::nullopt, "A=1\r\n"},
           {"removal without key lines ends the last line", "A=1\nDEEPSEEK_API_KEY_OLD=2", std::nullopt,
            "A=1\nDEEPSEEK_API_KEY_OLD=2\n"},
           {"removal of the only line", "DEEPSEEK_API_KEY=a\n", std::nullopt, ""},
       }) {
    EXPECT_EQ(rewrite_env_text(c.before, c.key), c.after) << c.name;
  }
}

using Keys = Sandbox;

TEST_F(Keys, StoringCreatesThePrivateFileAndRemovalLeavesAnEmptyOne) {
  // Neither folder exists yet, so storing has to create both.
  vars["DSH_HOME"] = (root / "new/dsh").string();
  fs::path env_file = root / "new/dsh/.env";
  ASSERT_EQ(store_deepseek_key("sk-1", env()), std::nullopt);
  std::ifstream in(env_file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "DEEPSEEK_API_KEY=sk-1\n");
  // The mask leaves the nine permission bits, which must be exactly 0600: the key is readable by
  // its owner alone.
  EXPECT_EQ(fs::status(env_file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(root / "new/dsh/.env.zemro-tmp"));

  vars["DSH_HOME"] = (root / "other").string();
  ASSERT_EQ(store_deepseek_key(std::nullopt, env()), std::nullopt);
  // file_size throws for a missing file, so this also shows that the removal created one.
  EXPECT_EQ(fs::file_size(root / "other/.env"), 0u);

  vars.erase("DSH_HOME");
  vars.erase("HOME");
  EXPECT_EQ(store_deepseek_key("sk-1", env()), "no home folder");
}

TEST_F(Keys, ADeepseekKeyIsCheckedThenStoredUnlessRefused) {
  vars["DSH_HOME"] = (root / "dsh").string();
  path({(root / "bin").string()});
  // Answers 403 for the key sk-no and 200 for any other, reading the key from the environment.
  file("bin/node", "#!/bin/sh\n[ \"$ZEMRO_DSH_KEY\" = sk-no ] && echo '403 -' || echo '200 true'\n");
  auto answer = set_deepseek_key(" sk-yes\n", env());
  ASSERT_EQ(answer.index(), 0u);
  EXPECT_EQ(std::get<0>(answer), "ok");
  EXPECT_EQ(read_dsh_credentials(env()), "sk-yes");

  answer = set_deepseek_key("sk-no", env());
  ASSERT_EQ(answer.index(), 1u);
  EXPECT_EQ(std::get<1>(answer), "key-invalid");
  // A refused key must leave the stored one as it was.
  EXPECT_EQ(read_dsh_credentials(env()), "sk-yes");

  // The script would answer 200 for this key, so the refusal comes from the character check and
  // not from node.
  answer = set_deepseek_key("sk+plus", env());
  ASSERT_EQ(answer.index(), 1u);
  EXPECT_EQ(std::get<1>(answer), "key-invalid");
}

TEST(PercentEncoding, NamesCannotBendThePath) {
  EXPECT_EQ(percent_encode("openai"), "openai");
  // An unescaped slash would add a path segment and a newline would end the request line; the
  // percent sign is escaped so that decoding gives the name back.
  EXPECT_EQ(percent_encode("a/b c\n%"), "a%2Fb%20c%0A%25");
}

// A loopback server that answers one request with fixed bytes and keeps the
// connection open, as OpenCode's does.
struct StubServer {
  int listener = -1;
  uint16_t port = 0;
  std::string request;
  std::atomic<bool> closed{false};
  std::atomic<bool> release{false};
  std::thread thread;

  // Port 0 lets the kernel pick a free port, which getsockname then reads back. The socket listens
  // before the thread starts, so a client can connect as soon as the constructor returns.
  explicit StubServer(std::string answer) {
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    thread = std::thread([this, answer] {
      int fd = ::accept(listener, nullptr, nullptr);
      char buf[4096];
      // Reads up to the blank line after the headers. The body may still be unread, so tests
      // should look only at the headers in request.
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      ::write(fd, answer.data(), answer.size());
      // The connection stays open until the client has its answer (or 5 s pass).
      for (int i = 0; i < 500 && !release; ++i) ::usleep(10000);
      closed = true;
      ::close(fd);
    });
  }
  // Release ends the wait at its next 10 ms step, and the listener is closed only after the thread
  // is done with it. A client must have connected, since accept would otherwise keep join waiting.
  ~StubServer() {
    release = true;
    thread.join();
    ::close(listener);
  }
};

TEST(OpencodeRequest, ReadsByFramingAndSendsThePartsHeaders) {
  struct Case {
    const char* answer;
    uint16_t status;
    const char* body;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\ntrue\n", 200, "true\n"},
           {"HTTP/1.1 400 Bad Request\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nfalse\r\n0\r\n\r\n", 400, "false"},
       }) {
    StubServer server(c.answer);
    auto answer = opencode_http_request(server.port, "PUT", "/auth/opencode", "{}");
    // Closed is still false only if the client stopped at the Content-Length or at the final zero
    // chunk and did not read on to the end of the connection.
    EXPECT_FALSE(server.closed) << "the answer waited for the server to close";
    ASSERT_TRUE(std::holds_alternative<HttpAnswer>(answer));
    EXPECT_EQ(std::get<HttpAnswer>(answer).status, c.status);
    EXPECT_EQ(std::get<HttpAnswer>(answer).body, c.body);
    EXPECT_EQ(server.request.rfind("PUT /auth/opencode HTTP/1.1\r\n", 0), 0u) << server.request;
    for (std::string header : {"Host: 127.0.0.1:" + std::to_string(server.port), std::string("Content-Type: application/json"),
                               std::string("Content-Length: 2"), std::string("Connection: close")}) {
      EXPECT_NE(server.request.find(header + "\r\n"), std::string::npos) << header;
    }
  }
  // Nothing is expected to listen on port 1, so the failed connection gives the error text and no
  // HttpAnswer.
  EXPECT_TRUE(std::holds_alternative<std::string>(opencode_http_request(1, "GET", "/provider/auth", "")));
}

}  // namespace
}  // namespace zemro
