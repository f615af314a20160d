#pragma once
// Puts the App together before it runs: facilities, states, the command handler,
// custom schemes and hooks, then the web context, the first windows and the main loop.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/app.h"

namespace shell {

class Builder {
 public:
  Builder();
  Builder& facility(Facility f);
  template <class T>
  Builder& manage(std::shared_ptr<T> state) {
    app_->states().manage(std::move(state));
    return *this;
  }
  Builder& command_handler(std::function<bool(CommandCall&)> handler);
  Builder& uri_scheme_async(const std::string& scheme, SchemeHandler handler);
  Builder& on_page_load(std::function<void(App&, Window&, PageLoad)> hook);
  Builder& on_window_event(std::function<void(App&, Window&, WindowEvent&)> hook);
  Builder& setup(std::function<std::optional<std::string>(App&)> fn);
  Builder& automation(bool on);

  // Creates the windows marked `create`, runs setup, then the main loop.
  // Returns the exit code; setup errors end the start-up with a message.
  int run(Context context, int argc, char** argv);

 private:
  std::unique_ptr<App> app_;
  std::function<std::optional<std::string>(App&)> setup_;
};

}  // namespace shell
