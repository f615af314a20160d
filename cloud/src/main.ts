/**
 * `make cloud`: runs the service on this machine. The first start makes the cluster (initdb), the
 * secrets (0600) and the object folder under $XDG_DATA_HOME/zemro-cloud, whose settings.json (if
 * any) names the providers, clients and mail server, and whose outbox/ holds mail sent without
 * one; every start applies new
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
import { defaultSettings, loadSettings } from "./settings.js";
import { ObjectFiles } from "./storage/files.js";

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

// Only a cluster this run started is stopped again: another run may be serving from it.
let startedHere = false;
const clusterOf = (): Cluster => ({ dataDir: join(clusterHome, "pg"), socketDir: join(clusterHome, "run"), logFile: join(clusterHome, "postgres.log") });

async function main() {
  mkdirSync(home, { recursive: true, mode: 0o700 });
  mkdirSync(join(home, "storage"), { recursive: true, mode: 0o700 });
  ownedFolder(clusterHome);
  const cluster = clusterOf();
  if (ensureCluster(cluster)) console.log(`made a new cluster in ${cluster.dataDir}`);
  startedHere = startCluster(cluster);
  const secrets = await loadSecrets(join(home, "secrets.json"));
  const db = openDb(cluster.socketDir);
  const client = await db.owner.connect();
  try {
    for (const m of await migrate(client)) console.log(`applied migration ${m.version}_${m.name}`);
  } finally {
    client.release();
  }
  const files = new ObjectFiles(join(home, "storage"));
  const settings = loadSettings(join(home, "settings.json"), defaultSettings(url, join(home, "outbox")));
  const app = await buildServer({ db, secrets, storageRoot: join(home, "storage"), files, origins: originsFromEnv(process.env.ZEMRO_CLOUD_ORIGINS), publicUrl: url, settings });
  await app.listen({ host, port });
  // Serving alone now (the port was free): what an earlier crash left in the object folder can go.
  const committed = await db.owner.query("select version from storage.objects where version is not null");
  const swept = files.sweep(new Set(committed.rows.map((r) => r.version as string)));
  if (swept) console.log(`removed ${swept} object files no row names`);

  const programData = join(dataHome, "com.zemro.app");
  const programConfig = join(programData, "cloud.json");
  if (!existsSync(programConfig)) {
    mkdirSync(programData, { recursive: true });
    writeFileSync(programConfig, JSON.stringify({ url, anonKey: secrets.anonKey }, null, 2) + "\n", { flag: "wx" });
    console.log(`wrote ${programConfig}`);
  }
  console.log(`Zemro cloud service: ${url}`);
  console.log(`anon key: ${secrets.anonKey}`);
  if (!settings.smtpUrl) console.log(`mail goes to ${settings.outbox}`);

  let stopping = false;
  const stop = async () => {
    if (stopping) return;
    stopping = true;
    await app.close();
    await db.close();
    if (startedHere) stopCluster(cluster);
    process.exit(0);
  };
  process.on("SIGINT", stop);
  process.on("SIGTERM", stop);
}

main().catch((err) => {
  console.error(`zemro cloud: ${(err as Error).message}`);
  try {
    if (startedHere) stopCluster(clusterOf());
  } catch {
    // it stops with the machine then
  }
  process.exit(1);
});
