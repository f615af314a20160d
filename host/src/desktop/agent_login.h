#pragma once
// Sign-in and sign-out of the agents. Claude Code and Codex sign in through
// their own command; its output is watched for the sign-in page's address and
// for a prompt asking for a code, which the user pastes and we write to the
// command's input. One sign-in runs at a time, owned by the window that started
// it; "agent-login" events go to that window only.
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "desktop/agent.h"

namespace zemro {

// The output of one sign-in, both streams together. `feed` takes the bytes of a
// read and answers the events they raise, as payload texts in order.
struct LoginOutput {
  std::string text;  // decoded, at most 64 KiB, cut to the last 32 KiB when over
  bool url_sent = false;
  size_t codes = 0;
  std::vector<std::string> feed(std::string_view bytes);
};

// The text without terminal escape sequences.
std::string strip_escapes(const std::string& text);
// The first "https://" address up to white space, or none.
std::optional<std::string> find_login_url(const std::string& text);
// A pasted code without control characters, trimmed.
std::string clean_login_code(const std::string& code);

// agent_login_start: "claude-not-found", "codex-not-found", "bad provider" or the
// start error; none when the sign-in runs.
std::optional<std::string> start_login(const std::shared_ptr<Agents>& agents, const std::string& window,
                                       const std::string& provider, const EnvLookup& env = process_env);
// agent_login_code: queues the code and "\n"; `done` gets the error or none.
void send_login_code(Agents& agents, const std::string& window, const std::string& code,
                     platform::InputWriter::Done done);
// agent_login_cancel: ends the window's sign-in, without an event.
void cancel_login(Agents& agents, const std::string& window);
// agent_logout: whether the agent is signed out, or the error.
std::variant<bool, std::string> logout(const std::string& provider, const EnvLookup& env = process_env);

}  // namespace zemro
