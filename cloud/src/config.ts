/**
 * Where the service finds its database, its object files and its secrets. The secrets file is
 * made once with mode 0600 and never printed except for the public anon key.
 */
import { randomBytes } from "node:crypto";
import { existsSync, readFileSync, writeFileSync, chmodSync } from "node:fs";
import { projectKey } from "./keys.js";

export type Secrets = { jwtSecret: string; ref: string; anonKey: string; serviceRoleKey: string };

export type ServiceConfig = {
  /** Folder of the PostgreSQL Unix socket. */
  socketDir: string;
  port: number;
  host: string;
  storageRoot: string;
  secrets: Secrets;
  /** Origins whose pages may call the service (CORS). */
  origins: string[];
  database?: string;
};

export const PROGRAM_ORIGIN = "zemro://localhost";

/** Reads the secrets file, making it (0600) when absent. */
export async function loadSecrets(file: string): Promise<Secrets> {
  if (existsSync(file)) {
    const secrets = JSON.parse(readFileSync(file, "utf8")) as Secrets;
    chmodSync(file, 0o600);
    return secrets;
  }
  const secrets = await makeSecrets();
  writeFileSync(file, JSON.stringify(secrets, null, 2) + "\n", { mode: 0o600, flag: "wx" });
  return secrets;
}

export async function makeSecrets(): Promise<Secrets> {
  const jwtSecret = randomBytes(32).toString("hex");
  const ref = Array.from(randomBytes(20), (b) => String.fromCharCode(97 + (b % 26))).join("");
  return {
    jwtSecret,
    ref,
    anonKey: await projectKey(jwtSecret, ref, "anon"),
    serviceRoleKey: await projectKey(jwtSecret, ref, "service_role"),
  };
}

export function originsFromEnv(value: string | undefined): string[] {
  const extra = (value ?? "").split(",").map((s) => s.trim()).filter(Boolean);
  return [PROGRAM_ORIGIN, ...extra];
}
