/**
 * Sync parts as the program stores them: gzip bodies under content-addressed names in the account's
 * folder, and the head `parts` object that names them.
 */
import { createHash } from "node:crypto";
import { gzipSync } from "node:zlib";
import type { SupabaseClient } from "@supabase/supabase-js";

export const hashOf = (text: string) => createHash("sha256").update(text).digest("hex").slice(0, 16);

export type Head = { format: 1; global: string; volumes: Record<string, { K: number; meta: string; shards: string[] }> };

/** Uploads a global part, one volume's meta and its K shards; answers the head naming them. */
export async function uploadParts(client: SupabaseClient, uid: string, seed: string, K = 2): Promise<{ parts: Head; names: string[] }> {
  const put = async (name: string, part: unknown) => {
    const { error } = await client.storage.from("backups").upload(name, gzipSync(JSON.stringify(part)), {
      contentType: "application/gzip",
      upsert: false,
      cacheControl: "31536000",
    });
    if (error) throw new Error(`upload ${name}: ${error.message}`);
    return name;
  };
  const global = hashOf(`g${seed}`);
  const meta = hashOf(`m${seed}`);
  const shards = Array.from({ length: K }, (_, k) => hashOf(`s${seed}${k}`));
  const names = [
    await put(`${uid}/g-${global}.json.gz`, { format: 1, trees: [], sources: [], tombstones: [], seed }),
    await put(`${uid}/v/t_0001/meta-${meta}.json.gz`, { format: 1, treeId: "t_0001", dailyStats: [], internalizedEvents: [] }),
    ...(await Promise.all(shards.map((h, k) => put(`${uid}/v/t_0001/${k}-${h}.json.gz`, { format: 1, treeId: "t_0001", k, K, nodes: [seed] })))),
  ];
  return { parts: { format: 1, global, volumes: { t_0001: { K, meta, shards } } }, names };
}

export function commit(client: SupabaseClient, uid: string, base: number, parts: Head, outline: unknown = null) {
  return client.rpc("kb_commit", { p_expected_uid: uid, p_base_version: base, p_parts: parts, p_active_tree_id: "t_0001", p_outline: outline });
}
