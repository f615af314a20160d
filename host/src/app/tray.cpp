#include "app/tray.h"

#include <cstdlib>
#include <filesystem>

#include "app/window_prep.h"
#include "platform/toast.h"
#include "platform/tray_icon.h"
#include "shell/private_data.h"

namespace zemro {

namespace {

// The primary language of a locale name such as "de_AT.UTF-8@euro".
std::string primary_language(std::string_view locale) {
  size_t end = locale.find_first_of("_.@-:");
  return std::string(locale.substr(0, end));
}

}  // namespace

std::string host_language_from(const std::function<const char*(const char*)>& getenv) {
  std::string locale;
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = getenv(name);
    if (value && *value) {
      locale = value;
      break;
    }
  }
  std::string language = primary_language(locale);
  for (auto& c : language) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (language == "zh") return "zh";
  if (language == "de") return "de";
  return "en";
}

std::string host_language() {
  return host_language_from([](const char* name) { return std::getenv(name); });
}

const TrayTexts& tray_texts(const std::string& language) {
  static const TrayTexts en{"Open Zemro", "Quit Zemro",
                            "Zemro is still running in the tray. To quit, right-click its icon."};
  static const TrayTexts de{
      "Zemro öffnen", "Zemro beenden",
      "Zemro läuft im Infobereich weiter. Zum Beenden das Symbol mit der rechten Maustaste anklicken."};
  static const TrayTexts zh{"打开 Zemro", "退出 Zemro", "Zemro 仍在托盘里运行。要退出，请右键点击托盘图标。"};
  if (language == "zh") return zh;
  if (language == "de") return de;
  return en;
}

void show_main_window(shell::App& app) {
  shell::Window* main = app.window("main");
  if (!main) return;
  gtk_window_deiconify(main->gtk());
  main->focus();  // shows the window itself (not its hidden children) and presents it
}

void on_tray_menu_event(shell::App& app, const std::string& id) {
  if (id == "open") {
    show_main_window(app);
  } else if (id == "quit") {
    app.exit(0);
  }
}

std::optional<std::string> build_tray(shell::App& app) {
  const TrayTexts& texts = tray_texts(host_language());
  platform::TrayIconSpec spec;
  spec.id = "zemro";
  spec.tooltip = "Zemro";
  spec.items = {{"open", texts.open}, {"quit", texts.quit}};
  spec.activate_item = "open";
  if (auto image = tray_icon_rgba()) {
    spec.size = image->size;
    spec.rgba = std::move(image->rgba);
  } else if (const shell::Icon& icon = app.context().default_icon; icon.width == icon.height && icon.width > 0) {
    spec.size = int(icon.width);
    spec.rgba = icon.rgba;
  }
  spec.on_menu = [&app](const std::string& id) { on_tray_menu_event(app, id); };
  if (auto error = platform::create_tray_icon(std::move(spec))) return error;
  app.set_exit_with_last_window(false);
  return std::nullopt;
}

void tray_hint_on_close(shell::App& app, shell::Window& window, shell::WindowEvent& event) {
  if (window.label() != "main" || event.kind != shell::WindowEvent::Kind::CloseRequested) return;
  event.prevent_close = true;
  // Hidden with no tray icon to bring it back, the window would be out of reach:
  // then it is only minimized, and the notice (which points at the tray) waits.
  if (!platform::tray_host_present()) {
    gtk_window_iconify(window.gtk());
    return;
  }
  window.hide();

  std::filesystem::path dir = app.data_dir();
  if (dir.empty()) return;
  std::filesystem::path marker = dir / kTrayHintMarker;
  std::error_code ec;
  (void)std::filesystem::status(marker, ec);  // present when its metadata can be read
  if (!ec) return;
  // Written before the notice: when it cannot be written, the notice comes again.
  create_private_file(marker);
  platform::show_toast("Zemro", "Zemro", tray_texts(host_language()).notice);
}

}  // namespace zemro
