#pragma once
// One running instance per executable, user and data folder: a second launch
// hands its file to the first, asks it to show its main window, and ends.
//
// The instance holds an abstract-namespace Unix socket named after the instance
// name; holding the name is the lock, and the hand-over and the show request
// travel as messages on it. Only a peer of the same user is listened to.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"

namespace zemro {

// True when this process is the running instance (go on with start-up); false
// when another instance took the launch argument and this process must end now.
bool ensure_single_instance(const std::optional<std::string>& launch_argument);
// Starts answering second launches; only for the window labelled "main".
void install_instance_receiver(shell::App& app, shell::Window& window);
// Gives up the instance name, so that a program started from here (a restart)
// becomes the running instance. Safe to call at any time, more than once.
void release_single_instance();

// What a second launch may ask of the running instance.
struct InstanceHandlers {
  // Show the main window; with the second launch's activation token (empty when
  // it had none), which lets the window come to the front on the user's behalf.
  std::function<void(const std::string& token)> activate;
  std::function<void(const std::string&)> payload;  // take a handed-over file
};

// The building blocks, open for tests.

inline constexpr uint32_t kHandOverId = 0xE16B0F11;
// The show request's identifier: the FNV-1a (32-bit) of "Zemro.ShowWindow".
uint32_t show_window_message();
// A hand-over carries 1 to 65,534 bytes: the launch argument exactly as the
// system gave it, without a terminating zero.
inline constexpr uint32_t kHandOverMaxBytes = 0xFFFE;
bool handover_size_accepted(uint64_t byte_count);

uint64_t fnv1a64(std::string_view bytes);
// The executable's path as compared between instances: invalid UTF-8 replaced
// by U+FFFD, then lower-cased with the Unicode lower-case mapping.
std::string own_path_text(std::string_view executable_path);
// "Zemro-" and 16 lower-case hex digits: the FNV-1a of the own-path text, the
// user id and the application data folder, each ended by a zero byte.
std::string instance_name(std::string_view executable_path, uid_t uid, std::string_view data_dir);

// The second launch's side, against a given name. Answers true when the name is
// free (or held by another user): then this process has become the instance.
// A holder that answers no show request within `budget` (one that is ending)
// is waited out: the name it frees is taken.
inline constexpr std::chrono::milliseconds kClaimBudget{10000};
bool ensure_single_instance_named(const std::string& name, const std::optional<std::string>& launch_argument,
                                  std::chrono::milliseconds budget = kClaimBudget);
// One hand-over attempt cycle: tries until the receiver answers 1 or the budget ends.
bool hand_over(const std::string& name, std::string_view argument, std::chrono::milliseconds budget);
// The show request carries the launch's activation token (XDG_ACTIVATION_TOKEN,
// else DESKTOP_STARTUP_ID), at most kShowTokenMaxBytes of it. Answers whether
// the instance confirmed it within a second.
bool post_show_request(const std::string& name, std::string_view activation_token = {});
inline constexpr uint32_t kShowTokenMaxBytes = 4096;
// Starts the receiver on the name this process holds, with these handlers.
bool start_instance_receiver(InstanceHandlers handlers);

}  // namespace zemro
