import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createClient } from "@supabase/supabase-js";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { CLOUD_ROOT } from "../src/migrate.js";
import { landAndSetPassword, waitForLetters } from "./mailbox.js";
import { PASSWORD, freshEmail } from "./service.js";

// `make cloud` as a user meets it: an empty data folder, then a second start on the same cluster.
const dataHome = mkdtempSync(join(tmpdir(), "zemro-cloud-home-"));
let clusterHome: string | null = null;

const freePort = () =>
  new Promise<number>((resolve) => {
    const server = createServer().listen(0, "127.0.0.1", () => {
      const { port } = server.address() as { port: number };
      server.close(() => resolve(port));
    });
  });

/** Starts the service, waits for its anon key line, runs `work`, then interrupts it and waits for it to end. */
async function runService(port: number, work: (url: string) => Promise<void>): Promise<string> {
  const child = spawn(process.execPath, [join(CLOUD_ROOT, "dist", "src", "main.js")], {
    env: { ...process.env, XDG_DATA_HOME: dataHome, ZEMRO_CLOUD_PORT: String(port) },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  child.stdout.on("data", (d) => (output += d));
  child.stderr.on("data", (d) => (output += d));
  const ended = new Promise<number | null>((resolve) => child.on("exit", resolve));
  await new Promise<void>((resolve, reject) => {
    child.stdout.on("data", () => output.includes("anon key:") && resolve());
    void ended.then(() => reject(new Error(`the service ended: ${output}`)));
  });
  try {
    await work(`http://127.0.0.1:${port}`);
  } finally {
    child.kill("SIGINT");
    expect(await ended).toBe(0);
  }
  const made = /made a new cluster in (\S+)\/pg/.exec(output);
  if (made) clusterHome = made[1]!;
  return output;
}

beforeAll(() => {
  execFileSync("npx", ["tsc", "-p", "."], { cwd: CLOUD_ROOT, stdio: "pipe" });
}, 60000);

afterAll(() => {
  rmSync(dataHome, { recursive: true, force: true });
  if (clusterHome) rmSync(clusterHome, { recursive: true, force: true });
});

describe("make cloud", () => {
  it("starts from an empty folder and again on its own cluster, keeping accounts, secrets and the program's configuration", async () => {
    const port = await freePort();
    const email = freshEmail("kept");
    const first = await runService(port, async (url) => {
      const config = JSON.parse(readFileSync(join(dataHome, "com.zemro.app", "cloud.json"), "utf8"));
      expect(config.url).toBe(url);
      const client = createClient(config.url, config.anonKey, { auth: { persistSession: false }, realtime: { transport: class {} as never } });
      expect((await client.auth.signUp({ email, password: PASSWORD })).error).toBeNull();
      // Confirmation is on: the link lands in the service's outbox and is followed like a browser
      // would, whose page sets the password.
      const [letter] = await waitForLetters(join(dataHome, "zemro-cloud", "outbox"), email);
      expect((await landAndSetPassword(letter!.link!, PASSWORD)).get("type")).toBe("signup");
    });
    expect(first).toMatch(/made a new cluster/);
    expect(first).toMatch(/applied migration \d{14}_accounts/);
    expect(first).toMatch(/wrote .*cloud\.json/);
    const secrets = join(dataHome, "zemro-cloud", "secrets.json");
    expect(statSync(secrets).mode & 0o777).toBe(0o600);
    const { anonKey } = JSON.parse(readFileSync(secrets, "utf8"));
    expect(first).toContain(`anon key: ${anonKey}`);
    expect(anonKey).toHaveLength(208);

    const second = await runService(port, async (url) => {
      const client = createClient(url, anonKey, { auth: { persistSession: false }, realtime: { transport: class {} as never } });
      expect((await client.auth.signInWithPassword({ email, password: PASSWORD })).error).toBeNull();
    });
    expect(second).not.toMatch(/made a new cluster|applied migration|wrote/);
    expect(second).toContain(`anon key: ${anonKey}`);
  }, 60000);
});
