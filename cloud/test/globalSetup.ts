/**
 * One throwaway cluster for the whole run: initdb in a temporary folder, a Unix socket inside it,
 * the migrations, and the service on a free loopback port. Everything is removed at the end.
 */
import { mkdtempSync, rmSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { TestProject } from "vitest/node";
import { ensureCluster, ownedFolder, startCluster, stopCluster, type Cluster } from "../src/cluster.js";
import { makeSecrets } from "../src/config.js";
import { openDb } from "../src/db.js";
import { migrate } from "../src/migrate.js";
import { buildServer } from "../src/server.js";

declare module "vitest" {
  export interface ProvidedContext {
    cloud: { url: string; anonKey: string; serviceRoleKey: string; socketDir: string; storageRoot: string };
  }
}

export default async function setup(project: TestProject) {
  const root = mkdtempSync(join(tmpdir(), "zemro-cloud-test-"));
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
  const secrets = await makeSecrets();
  const app = await buildServer({ db, secrets, storageRoot, origins: ["zemro://localhost"], publicUrl: "http://127.0.0.1" });
  const address = await app.listen({ host: "127.0.0.1", port: 0 });
  project.provide("cloud", { url: address, anonKey: secrets.anonKey, serviceRoleKey: secrets.serviceRoleKey, socketDir: cluster.socketDir, storageRoot });

  return async () => {
    await app.close();
    await db.close();
    stopCluster(cluster);
    rmSync(root, { recursive: true, force: true });
  };
}
