/**
 * A PostgreSQL 15 cluster of our own: made with `initdb` on first use, started with `pg_ctl`,
 * reachable only through a Unix socket in a private folder (no TCP at all). PostgreSQL will not
 * run as root, so a root caller runs its programs as the `postgres` user through `runuser`.
 */
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, chownSync, chmodSync } from "node:fs";
import { join } from "node:path";

export const PG_BIN = process.env.ZEMRO_PG_BIN ?? "/usr/lib/postgresql/15/bin";

/** `throwaway`: a test cluster, which skips every flush to disk. */
export type Cluster = { dataDir: string; socketDir: string; logFile: string; throwaway?: boolean };

const isRoot = () => typeof process.getuid === "function" && process.getuid() === 0;

function postgresIds(): { uid: number; gid: number } {
  const uid = Number(execFileSync("id", ["-u", "postgres"], { encoding: "utf8" }).trim());
  const gid = Number(execFileSync("id", ["-g", "postgres"], { encoding: "utf8" }).trim());
  return { uid, gid };
}

function run(program: string, args: string[]): string {
  const [cmd, argv] = isRoot() ? ["runuser", ["-u", "postgres", "--", join(PG_BIN, program), ...args]] : [join(PG_BIN, program), args];
  return execFileSync(cmd as string, argv as string[], { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
}

/** Makes a folder the cluster's user owns, mode 0700. */
export function ownedFolder(path: string): void {
  mkdirSync(path, { recursive: true });
  if (isRoot()) {
    const { uid, gid } = postgresIds();
    chownSync(path, uid, gid);
  }
  chmodSync(path, 0o700);
}

/** Makes the cluster once (superuser "postgres", local trust: only the socket folder's owner can reach it). */
export function ensureCluster(cluster: Cluster): boolean {
  if (existsSync(join(cluster.dataDir, "PG_VERSION"))) return false;
  ownedFolder(cluster.dataDir);
  run("initdb", ["-D", cluster.dataDir, "-U", "postgres", "--auth-local=trust", "--auth-host=reject", "-E", "UTF8", "--locale=C.UTF-8", ...(cluster.throwaway ? ["--no-sync"] : [])]);
  return true;
}

export function isRunning(cluster: Cluster): boolean {
  try {
    run("pg_ctl", ["status", "-D", cluster.dataDir]);
    return true;
  } catch {
    return false;
  }
}

/** Starts the cluster; false when it was running already (someone else started it). */
export function startCluster(cluster: Cluster): boolean {
  ownedFolder(cluster.socketDir);
  if (isRunning(cluster)) return false;
  const options = [
    "-c listen_addresses=''",
    `-c unix_socket_directories='${cluster.socketDir}'`,
    "-c unix_socket_permissions=0700",
    cluster.throwaway ? "-c fsync=off -c synchronous_commit=off -c full_page_writes=off" : "",
  ].join(" ");
  run("pg_ctl", ["start", "-w", "-t", "60", "-D", cluster.dataDir, "-l", cluster.logFile, "-o", options]);
  return true;
}

export function stopCluster(cluster: Cluster): void {
  if (isRunning(cluster)) run("pg_ctl", ["stop", "-w", "-m", "fast", "-D", cluster.dataDir]);
}
