/**
 * `make cloud`: runs the service on this machine. The first start makes the cluster (initdb), the
 * secrets (0600) and the object folder under $XDG_DATA_HOME/zemro-cloud; every start applies new
 * migrations, writes the program's cloud.json when it has none, prints the address and the public
 * anon key, and serves on 127.0.0.1:54321 until interrupted, then stops the cluster.
 */
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { homedir } from "node:os";
import { join } from "node:path";
import { ensureCluster, ownedFolder, startCluster, stopCluster, type Cluster } from "./cluster.js";
import { loadSecrets, originsFromEnv } from "./config.js";
import { openDb } from "./db.js";
import { migrate } from "./migrate.js";
import { buildServer } from "./server.js";

const dataHome = process.env.XDG_DATA_HOME || join(homedir(), ".local", "share");
const home = process.env.ZEMRO_CLOUD_HOME || join(dataHome, "zemro-cloud");
const port = Number(process.env.ZEMRO_CLOUD_PORT || 54321);
const host = "127.0.0.1";
const url = `http://${host}:${port}`;

// PostgreSQL runs as the postgres user when we are root, and that user cannot enter a home
// folder of mode 0700; its own home holds the cluster then, one per service folder.
const isRoot = process.getuid?.() === 0;
const clusterHome = isRoot
  ? join("/var/lib/postgresql", `zemro-cloud-${createHash("sha256").update(home).digest("hex").slice(0, 12)}`)
  : join(home, "cluster");

async function main() {
  mkdirSync(home, { recursive: true, mode: 0o700 });
  mkdirSync(join(home, "storage"), { recursive: true, mode: 0o700 });
  ownedFolder(clusterHome);
  const cluster: Cluster = { dataDir: join(clusterHome, "pg"), socketDir: join(clusterHome, "run"), logFile: join(clusterHome, "postgres.log") };
  if (ensureCluster(cluster)) console.log(`made a new cluster in ${cluster.dataDir}`);
  startCluster(cluster);
  const secrets = await loadSecrets(join(home, "secrets.json"));
  const db = openDb(cluster.socketDir);
  const client = await db.owner.connect();
  try {
    for (const m of await migrate(client)) console.log(`applied migration ${m.version}_${m.name}`);
  } finally {
    client.release();
  }
  const app = await buildServer({ db, secrets, storageRoot: join(home, "storage"), origins: originsFromEnv(process.env.ZEMRO_CLOUD_ORIGINS), publicUrl: url });
  await app.listen({ host, port });

  const programData = join(dataHome, "com.zemro.app");
  const programConfig = join(programData, "cloud.json");
  if (!existsSync(programConfig)) {
    mkdirSync(programData, { recursive: true });
    writeFileSync(programConfig, JSON.stringify({ url, anonKey: secrets.anonKey }, null, 2) + "\n", { flag: "wx" });
    console.log(`wrote ${programConfig}`);
  }
  console.log(`Zemro cloud service: ${url}`);
  console.log(`anon key: ${secrets.anonKey}`);

  let stopping = false;
  const stop = async () => {
    if (stopping) return;
    stopping = true;
    await app.close();
    await db.close();
    stopCluster(cluster);
    process.exit(0);
  };
  process.on("SIGINT", stop);
  process.on("SIGTERM", stop);
}

main().catch((err) => {
  console.error(`zemro cloud: ${(err as Error).message}`);
  process.exit(1);
});
