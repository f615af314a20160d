import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { startCluster, stopCluster } from "../src/cluster.js";
import { makeSecrets } from "../src/config.js";
import { buildServer } from "../src/server.js";
import { defaultSettings, ONE_ADDRESS_RATE_LIMITS } from "../src/settings.js";
import { startThrowaway, type Throwaway } from "../src/throwaway.js";
import { freePort } from "./globalSetup.js";
import { adminClient, freshEmail, newClient, PASSWORD } from "./service.js";

// A cluster of its own, which this test stops and starts again under the running service.
let base: Throwaway;
let service: { url: string; anonKey: string; serviceRoleKey: string; close: () => Promise<unknown> };
beforeAll(async () => {
  base = await startThrowaway("zemro-cloud-health-");
  const secrets = await makeSecrets();
  const port = await freePort();
  const url = `http://127.0.0.1:${port}`;
  const settings = { ...defaultSettings(url, `${base.root}/outbox`), rateLimits: ONE_ADDRESS_RATE_LIMITS };
  const app = await buildServer({ db: base.db, secrets, storageRoot: base.storageRoot, origins: [], publicUrl: url, settings });
  await app.listen({ host: "127.0.0.1", port });
  service = { url, anonKey: secrets.anonKey, serviceRoleKey: secrets.serviceRoleKey, close: () => app.close() };
});
afterAll(async () => {
  await service.close();
  await base.remove();
});

const health = () => fetch(`${service.url}/auth/v1/health`).then((r) => r.status);

describe("the health check", () => {
  it("fails while the database is gone, and the service serves again once it is back", async () => {
    const email = freshEmail("health");
    expect((await adminClient(service).auth.admin.createUser({ email, password: PASSWORD, email_confirm: true })).error).toBeNull();
    expect(await health()).toBe(200);

    stopCluster(base.cluster);
    expect(await health()).toBe(503);
    // The failed sign-in writes its cause to the service's output.
    const said = vi.spyOn(console, "error").mockImplementation(() => undefined);
    expect((await newClient(service).auth.signInWithPassword({ email, password: PASSWORD })).error?.status).toBe(500);
    said.mockRestore();

    startCluster(base.cluster);
    expect(await health()).toBe(200);
    expect((await newClient(service).auth.signInWithPassword({ email, password: PASSWORD })).error).toBeNull();
  });
});
