/*
 * Connects the workspace's command names to the functions that do the work: a body takes its
 * arguments and shared state from the Invocation, calls one function and turns the outcome into a
 * CommandReply. Listings and note walks first resolve the open folder from VaultState and pass its
 * path on, while search, stamps, readers and the writer are given VaultState itself. Results carry
 * an optional error code, which is tested before their data is used. The helpers at the top hold
 * the steps that several commands share.
 */
#include "desktop/workspace.h"

#include "app/commands.h"
#include "desktop/workspace_entries.h"
#include "desktop/workspace_paths.h"
#include "desktop/workspace_search.h"

namespace zemro {

namespace {

VaultState& vault(Invocation& inv) { return inv.state<VaultState>("state"); }
Opened& opened(Invocation& inv) { return inv.state<Opened>("opened"); }
// Returns an owned string; passed straight to a string_view parameter, it lives only until that
// call ends, so the callee's result must not point into it.
std::string text_arg(Invocation& inv, const char* key) { return inv.arg(key).get<std::string>(); }

shell::CommandReply entries_reply(const std::vector<WorkspaceEntry>& entries) {
  Json out = Json::array();
  for (const auto& e : entries) out.push_back(e.to_json());
  return shell::CommandReply::ok(std::move(out));
}

shell::CommandReply bytes_reply(FileBytes read) {
  if (read.error) return shell::CommandReply::fail(*read.error);
  return shell::CommandReply::raw(std::move(read.bytes));
}

// An absent `name` lists everything up to `max`; a present one must already be lower-cased,
// because the walk compares it with lower-cased text.
shell::CommandReply notes_reply(Invocation& inv, size_t max, std::optional<std::string> name) {
  auto folder = resolve_in_workspace(vault(inv));
  if (!folder.ok()) return shell::CommandReply::fail(*folder.error);
  NoteWalk walk = walk_workspace(folder.path, max, name, inv.arg("files").get<bool>());
  if (walk.error) return shell::CommandReply::fail(*walk.error);
  return shell::CommandReply::ok(walk.paths);
}

// `tree` chooses the reply's shape: a bare array, or an object that also says how many entries the
// limit cut off. With 5,003 entries and a limit of 5,000, `more` is 3.
shell::CommandReply listing_reply(Invocation& inv, std::optional<size_t> limit, bool by_time, bool tree) {
  auto folder = resolve_in_workspace(vault(inv));
  if (!folder.ok()) return shell::CommandReply::fail(*folder.error);
  FolderListing listing = list_folder_sorted(folder.path, text_arg(inv, "dir"), limit, by_time);
  if (listing.error) return shell::CommandReply::fail(*listing.error);
  shell::CommandReply entries = entries_reply(listing.entries);
  if (!tree) return entries;
  return shell::CommandReply::ok({{"entries", std::move(entries.value)}, {"more", listing.more}});
}

}  // namespace

void bind_workspace_commands(CommandTable& table) {
  table.bind("list_workspace", [](Invocation& inv) { return listing_reply(inv, std::nullopt, false, false); });
  table.bind("list_tree_folder", [](Invocation& inv) {
    return listing_reply(inv, kTreeFolderCap, inv.arg("byTime").get<bool>(), true);
  });
  table.bind("list_workspace_files", [](Invocation& inv) {
    auto folder = resolve_in_workspace(vault(inv));
    if (!folder.ok()) return shell::CommandReply::fail(*folder.error);
    const Json& limit = inv.arg("limit");
    // A null limit stays absent instead of becoming 0, since the two differ: absent allows 5,000
    // files, while 0 still gives the first one.
    return entries_reply(
        collect_workspace_files(folder.path, limit.is_null() ? std::nullopt : std::optional(limit.get<uint64_t>())));
  });
  table.bind("list_workspace_notes", [](Invocation& inv) { return notes_reply(inv, 50'000, std::nullopt); });
  // Lower-casing here makes "ReadMe" become "readme", which equals the lowered stem of
  // "README.md".
  table.bind("find_workspace_notes",
             [](Invocation& inv) { return notes_reply(inv, 5'000, lower_text(text_arg(inv, "name"))); });
  table.bind("search_workspace", [](Invocation& inv) {
    const Json& limit = inv.arg("limit");
    SearchAnswer answer = search_text_files(vault(inv), inv.arg("terms").get<std::vector<std::string>>(),
                                            limit.is_null() ? std::nullopt : std::optional(limit.get<uint64_t>()));
    if (answer.error) return shell::CommandReply::fail(*answer.error);
    Json out = Json::array();
    for (const auto& hit : answer.hits) out.push_back(hit.to_json());
    return shell::CommandReply::ok(std::move(out));
  });
  // Opened goes along because the path may be an "ext:" key instead of a workspace path.
  table.bind("workspace_file_stamp", [](Invocation& inv) {
    FileStamp stamp = workspace_file_stamp(vault(inv), opened(inv), text_arg(inv, "path"));
    if (stamp.error) return shell::CommandReply::fail(*stamp.error);
    return shell::CommandReply::ok({{"size", stamp.size}, {"modified", stamp.modified}});
  });

  table.bind("read_workspace_file", [](Invocation& inv) {
    FileText read = read_workspace_file(vault(inv), opened(inv), text_arg(inv, "path"));
    if (read.error) return shell::CommandReply::fail(*read.error);
    return shell::CommandReply::ok(std::move(read.text));
  });
  table.bind("write_workspace_text", [](Invocation& inv) {
    auto error = write_workspace_text(vault(inv), opened(inv), text_arg(inv, "path"), text_arg(inv, "content"));
    return error ? shell::CommandReply::fail(*error) : shell::CommandReply::ok(nullptr);
  });
  // This and the next two commands differ only in the FileKind, which decides the accepted types
  // and the refusal code.
  table.bind("read_workspace_image", [](Invocation& inv) {
    return bytes_reply(read_workspace_kind(vault(inv), opened(inv), text_arg(inv, "path"), FileKind::Image));
  });
  table.bind("read_workspace_pdf", [](Invocation& inv) {
    return bytes_reply(read_workspace_kind(vault(inv), opened(inv), text_arg(inv, "path"), FileKind::Pdf));
  });
  table.bind("read_workspace_document", [](Invocation& inv) {
    return bytes_reply(read_workspace_kind(vault(inv), opened(inv), text_arg(inv, "path"), FileKind::Document));
  });
  // The path is looked up in the last drop's list, so neither the vault nor the opened files take
  // part.
  table.bind("read_dropped_image", [](Invocation& inv) {
    return bytes_reply(read_dropped_image(inv.state<Drops>("drops"), text_arg(inv, "path")));
  });
  bind_workspace_entry_commands(table);
}

}  // namespace zemro
