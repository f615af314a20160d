import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { makeSecrets } from "../src/config.js";
import { openDb } from "../src/db.js";
import { buildServer } from "../src/server.js";
import { defaultSettings } from "../src/settings.js";
import { newClient, ownService, type OwnService } from "./service.js";

// The service runs in this test's process, so that its memory is the one measured here.
let service: OwnService;
beforeAll(async () => {
  service = await ownService({}, "bodies");
});
afterAll(() => service.close());

const MB = 1024 * 1024;
/** What a body may grow the service by while it is refused. */
const GROWTH_BOUND = 64 * MB;

/** 100 MB of `[{},{},…]`, made as it is sent, never held whole; `sent` counts what left. */
function hugeJson(bytes = 100 * MB) {
  const piece = new TextEncoder().encode("{},".repeat(21_845));
  let sent = 0;
  const stream = new ReadableStream<Uint8Array>({
    pull(controller) {
      if (sent === 0) controller.enqueue(new TextEncoder().encode("["));
      if (sent >= bytes) {
        controller.enqueue(new TextEncoder().encode("{}]"));
        return controller.close();
      }
      sent += piece.length;
      controller.enqueue(piece);
    },
  });
  return { stream, sent: () => sent };
}

describe("bodies from nobody", () => {
  it("refuses 100 MB bodies to every interface without reading them whole, and answers another client meanwhile", async () => {
    const json = { "content-type": "application/json" };
    const targets = [
      { path: "/rest/v1/kb_head", headers: json, status: 401 },
      { path: "/rest/v1/rpc/kb_commit", headers: { ...json, apikey: service.anonKey }, status: 411 },
      { path: "/storage/v1/object/backups/someone/kb.json", headers: json, status: 400 },
      { path: "/auth/v1/signup", headers: json, status: 413 },
      { path: "/auth/v1/token?grant_type=password", headers: json, status: 413 },
      { path: "/api/feedback", headers: json, status: 413 },
      { path: "/auth/v1/oauth/token", headers: { "content-type": "application/x-www-form-urlencoded" }, status: 413 },
    ];
    const before = process.memoryUsage().rss;
    let peak = before;
    const sampler = setInterval(() => (peak = Math.max(peak, process.memoryUsage().rss)), 10);
    try {
      const bodies = targets.map(() => hugeJson());
      const abuse = Promise.all(
        targets.map((t, i) =>
          fetch(`${service.url}${t.path}`, { method: "POST", headers: t.headers, body: bodies[i]!.stream, duplex: "half" } as RequestInit).then(async (r) => {
            await r.arrayBuffer();
            return r.status;
          }),
        ),
      );
      const started = Date.now();
      const answer = await newClient(service).rpc("signup_open");
      const waited = Date.now() - started;
      expect(await abuse).toEqual(targets.map((t) => t.status));
      expect(answer).toMatchObject({ error: null, data: true });
      expect(waited).toBeLessThan(1000);
    } finally {
      clearInterval(sampler);
    }
    expect(peak - before).toBeLessThan(GROWTH_BOUND);
  });
});

describe("a fault of the service", () => {
  it("answers 500 without its cause and writes the cause to the service's output", async () => {
    const secrets = await makeSecrets();
    // A database that is not there: every query fails as nothing the routes expect.
    const db = openDb("/nonexistent/zemro-socket");
    const app = await buildServer({ db, secrets, storageRoot: service.outbox, origins: [], publicUrl: "http://127.0.0.1", settings: defaultSettings("http://127.0.0.1", service.outbox) });
    const said = vi.spyOn(console, "error").mockImplementation(() => undefined);
    try {
      const response = await app.inject({ method: "POST", url: "/api/waitlist?secret=abc", payload: { email: "ada@example.com" } });
      expect(response.statusCode).toBe(500);
      expect(response.body).not.toMatch(/nonexistent|ENOENT|connect/);
      expect(said).toHaveBeenCalledTimes(1);
      const line = String(said.mock.calls[0]![0]);
      expect(line).toMatch(/^\[cloud\] POST \/api\/waitlist failed: .*(ENOENT|nonexistent)/s);
      expect(line).not.toContain("secret=abc");
    } finally {
      said.mockRestore();
      await app.close();
      await db.close();
    }
  });
});
