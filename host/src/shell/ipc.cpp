#include "shell/ipc.h"

#include <set>
#include <vector>

#include <glib.h>

#include <cctype>

#include "shell/json.h"

namespace shell {

const std::string& ipc_page_script() {
  // A second run in the same page returns at once, because the property is not configurable and
  // defining it anew would throw. __emit walks a copy of the handlers, so one added during a
  // delivery waits for the next event, and one that throws does not stop the rest.
  static const std::string script = R"JS((() => {
  if (window.__ZEMRO_IPC__) return;
  const base = 'ipc://localhost/';
  const listeners = new Map();
  let nextId = 1;
  function isBytes(v) {
    return v instanceof ArrayBuffer || ArrayBuffer.isView(v);
  }
  async function invoke(name, args, options) {
    const headers = Object.assign({}, (options && options.headers) || {});
    let body;
    if (isBytes(args)) {
      body = args;
      headers['content-type'] = 'application/octet-stream';
    } else {
      body = JSON.stringify(args === undefined ? {} : args);
      headers['content-type'] = 'application/json';
    }
    const res = await fetch(base + encodeURIComponent(name), { method: 'POST', body, headers });
    const type = res.headers.get('content-type') || '';
    if (!res.ok) {
      throw type.indexOf('json') >= 0 ? await res.json() : await res.text();
    }
    if (type.indexOf('octet-stream') >= 0) return await res.arrayBuffer();
    return await res.json();
  }
  function listen(event, handler) {
    const id = nextId++;
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Map()));
    set.set(id, handler);
    return Promise.resolve(() => {
      const s = listeners.get(event);
      if (s) s.delete(id);
    });
  }
  function __emit(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const handler of Array.from(set.values())) {
      try {
        handler({ event, payload });
      } catch (err) {
        console.error('[ipc] a listener of ' + event + ' failed', err);
      }
    }
  }
  Object.defineProperty(window, '__ZEMRO_IPC__', {
    value: Object.freeze({ invoke, listen, __emit }),
    writable: false,
    configurable: false,
  });
})();
)JS";
  return script;
}

bool is_program_label(const std::string& label) {
  if (label == "main") return true;
  // The bare prefix is four characters long and names no window: "win-12" passes, "win-" and
  // "win-1a" do not.
  if (label.rfind("win-", 0) != 0 || label.size() == 4) return false;
  for (size_t i = 4; i < label.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(label[i]))) return false;
  }
  return true;
}

IpcAccess judge_ipc_request(std::string_view method, std::string_view origin, bool program_page,
                            std::string_view own_origin, std::string_view dev_origin) {
  // An empty dev_origin must not count as a match, and a request without an Origin is refused
  // whatever the other two hold.
  bool own = !origin.empty() && (origin == own_origin || (!dev_origin.empty() && origin == dev_origin));
  if (!program_page || !own) return IpcAccess::Refuse;
  if (method == "POST") return IpcAccess::Call;
  if (method == "OPTIONS") return IpcAccess::Preflight;
  return IpcAccess::Refuse;
}

Json parse_command_body(std::string_view text, std::map<std::string, std::string>& repeated) {
  std::vector<std::set<std::string>> open;  // the keys of each record being read
  std::string member;                        // the top-level member being read
  Json::parser_callback_t note = [&](int, Json::parse_event_t event, Json& value) {
    switch (event) {
      case Json::parse_event_t::object_start:
        open.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!open.empty()) open.pop_back();
        break;
      case Json::parse_event_t::key: {
        const auto& key = value.get_ref<const std::string&>();
        if (open.size() == 1) member = key;
        // For {"a":{"x":1,"x":2}} the key "a" is read with one record open and becomes `member`;
        // the second "x" fails to insert with two open, so `repeated` gets a → x. emplace keeps
        // the first such key of a member. Arrays open no record here, so records in a member's
        // array count as that member's own.
        if (!open.empty() && !open.back().insert(key).second && open.size() == 2) repeated.emplace(member, key);
        break;
      }
      default:
        break;
    }
    return true;
  };
  return Json::parse(text, note, false);
}

bool is_nested_within(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // With a limit of 2, "[[1]]" passes and "[[[" fails at its third bracket, before the rest is
      // looked at.
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

std::optional<std::string> uri_decoded(const std::string& text) {
  char* decoded = g_uri_unescape_string(text.c_str(), nullptr);
  if (!decoded) return std::nullopt;
  std::string out(decoded);
  g_free(decoded);
  return out;
}

std::string event_script(const std::string& event, const std::string& payload_json) {
  // Dumping the name quotes and escapes it, while payload_json goes in as it stands and so must
  // already be JSON text.
  return "window.__ZEMRO_IPC__&&window.__ZEMRO_IPC__.__emit(" + Json(event).dump() + "," + payload_json + ");";
}

bool EventBatch::add(std::string script, std::function<void()> ran) {
  bool first = scripts_.empty();
  scripts_.push_back({std::move(script), std::move(ran)});
  return first;
}

std::string EventBatch::take(size_t budget, std::vector<std::function<void()>>* ran) {
  std::string out;
  auto pop = [&] {
    if (ran && scripts_.front().ran) ran->push_back(std::move(scripts_.front().ran));
    scripts_.pop_front();
  };
  // A script that fills the budget by itself goes alone; the loop below would never take one
  // larger than the budget, and the queue would stop there.
  if (!scripts_.empty() && scripts_.front().script.size() >= budget) {
    out.swap(scripts_.front().script);
    pop();
    return out;
  }
  // With a budget of 10 and scripts of 4, 5 and 3 bytes, the first two go (9 bytes) and the third
  // waits, as 12 would be too many.
  while (!scripts_.empty() && out.size() + scripts_.front().script.size() <= budget) {
    out += scripts_.front().script;
    pop();
  }
  return out;
}

}  // namespace shell
