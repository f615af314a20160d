#pragma once
// API keys for the agents that take one instead of a browser sign-in: OpenCode's
// go to its own credential store through its local server, started for the one
// command; the DeepSeek agent's go to the DEEPSEEK_API_KEY line of its .env. The
// program keeps no copy, and a key never reaches a command line, a log or an event.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "desktop/agent_launch.h"
#include "platform/process.h"

namespace zemro {

// A pasted key without white space and control characters anywhere; none when
// the rest is not 1 to 512 bytes.
std::optional<std::string> clean_key(const std::string& pasted);
// The same, also limited to ASCII letters, digits, "-", "_" and ".".
std::optional<std::string> clean_deepseek_key(const std::string& pasted);

// Writes the key as the .env's DEEPSEEK_API_KEY line where the first key line
// stood, or with none removes every key line. Line ends are kept; the file is
// replaced in one rename through .env.zemro-tmp, both with mode 0600; rewrites in
// this program wait for each other.
std::optional<std::string> store_deepseek_key(const std::optional<std::string>& key,
                                              const EnvLookup& env = process_env);
// The new file text of that rewrite.
std::string rewrite_env_text(const std::string& text, const std::optional<std::string>& key);

struct OpencodeServer {
  std::shared_ptr<platform::ChildProcess> child;
  uint16_t port = 0;
};

struct HttpAnswer {
  uint16_t status = 0;
  std::string body;
};

// One plain HTTP/1.1 request to 127.0.0.1; the answer read by its framing.
std::variant<HttpAnswer, std::string> opencode_http_request(uint16_t port, const std::string& method,
                                                            const std::string& path, const std::string& body,
                                                            std::chrono::seconds read_timeout = std::chrono::seconds(30));
// `opencode serve` on a free loopback port, once it answers and holds the port.
std::variant<OpencodeServer, std::string> opencode_server(const EnvLookup& env = process_env);

// agent_opencode_key's body: whether OpenCode stored the key; errors as texts.
std::variant<bool, std::string> set_opencode_key(const std::string& pasted, const EnvLookup& env = process_env);
// agent_deepseek_key's body: "ok", "noBalance", "unchecked", or the error.
std::variant<std::string, std::string> set_deepseek_key(const std::string& pasted, const EnvLookup& env = process_env);

// Removes every OpenCode credential through its server: whether all went.
std::variant<bool, std::string> remove_opencode_credentials(const EnvLookup& env = process_env);

// A path segment with everything but unreserved characters percent-encoded.
std::string percent_encode(const std::string& text);

}  // namespace zemro
