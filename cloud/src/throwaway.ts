/**
 * A throwaway database for tests: a new cluster in a temporary folder, started and migrated,
 * with an empty storage folder beside it. `remove` stops the cluster and deletes the folder.
 */
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { ensureCluster, ownedFolder, startCluster, stopCluster, type Cluster } from "./cluster.js";
import { openDb, type Db } from "./db.js";
import { migrate } from "./migrate.js";

export type Throwaway = { root: string; cluster: Cluster; db: Db; storageRoot: string; remove: () => Promise<void> };

export async function startThrowaway(prefix: string): Promise<Throwaway> {
  const root = mkdtempSync(join(tmpdir(), prefix));
  ownedFolder(root);
  const cluster: Cluster = { dataDir: join(root, "pg"), socketDir: join(root, "run"), logFile: join(root, "postgres.log"), throwaway: true };
  ensureCluster(cluster);
  startCluster(cluster);
  const db = openDb(cluster.socketDir);
  const client = await db.owner.connect();
  try {
    await migrate(client);
  } finally {
    client.release();
  }
  const storageRoot = join(root, "storage");
  mkdirSync(storageRoot, { mode: 0o700 });
  return {
    root,
    cluster,
    db,
    storageRoot,
    async remove() {
      await db.close();
      stopCluster(cluster);
      rmSync(root, { recursive: true, force: true });
    },
  };
}
