/**
 * Removing an account for good: its stored objects (sync parts, backups, published snapshots) and
 * every row that names it go in one transaction; the object files follow once that committed, so a
 * failure leaves the account whole. Nothing of another account is touched.
 */
import type { Db } from "./db.js";
import { asOwner } from "./db.js";
import type { ObjectFiles } from "./storage/files.js";

export async function removeAccount(db: Db, files: ObjectFiles, uid: string): Promise<boolean> {
  const outcome = await asOwner(db, async (c) => {
    const exists = await c.query("select 1 from auth.users where id = $1 for update", [uid]);
    if (!exists.rowCount) return null;
    const owned = (await c.query("select id::text from public.volumes where owner_id = $1", [uid])).rows.map((r) => r.id as string);
    // The head no longer names the parts once it is gone, so its guard lets the objects go.
    await c.query("delete from public.kb_head where user_id = $1", [uid]);
    const { rows } = await c.query(
      `delete from storage.objects
        where (bucket_id = 'backups' and split_part(name, '/', 1) = $1)
           or (bucket_id = 'volumes' and split_part(name, '/', 1) = any($2))
           or owner = $1::uuid
       returning version`,
      [uid, owned],
    );
    // Feedback outlives an anonymous sender, but not an account that asked to be forgotten.
    await c.query("delete from zemro_private.feedback where user_id = $1", [uid]);
    await c.query("delete from auth.users where id = $1", [uid]);
    return rows.map((r) => r.version as string);
  });
  if (!outcome) return false;
  for (const version of outcome) files.remove(version);
  return true;
}
