/**
 * One throwaway cluster for the whole run: initdb in a temporary folder, a Unix socket inside it,
 * the migrations, and the service on a free loopback port, its mail going to an outbox folder.
 * The sign-in providers are stand-ins the provider tests start on the ports given here, and one
 * outside assistant is registered. Everything is removed at the end.
 */
import { createServer } from "node:net";
import { join } from "node:path";
import type { TestProject } from "vitest/node";
import { makeSecrets } from "../src/config.js";
import { startThrowaway } from "../src/throwaway.js";
import { buildServer } from "../src/server.js";
import { defaultSettings, ONE_ADDRESS_RATE_LIMITS } from "../src/settings.js";

declare module "vitest" {
  export interface ProvidedContext {
    cloud: {
      url: string;
      anonKey: string;
      serviceRoleKey: string;
      socketDir: string;
      storageRoot: string;
      outbox: string;
      googlePort: number;
      githubPort: number;
      assistant: { id: string; name: string; redirectUri: string };
      /** Registered without a name. */
      nameless: { id: string; redirectUri: string };
    };
  }
}

export function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.once("error", reject);
    probe.listen(0, "127.0.0.1", () => {
      const { port } = probe.address() as { port: number };
      probe.close(() => resolve(port));
    });
  });
}

export default async function setup(project: TestProject) {
  const base = await startThrowaway("zemro-cloud-test-");
  const { root, cluster, db, storageRoot } = base;
  const secrets = await makeSecrets();
  const [port, googlePort, githubPort] = [await freePort(), await freePort(), await freePort()];
  const url = `http://127.0.0.1:${port}`;
  const outbox = join(root, "outbox");
  const github = `http://127.0.0.1:${githubPort}`;
  const assistant = { id: "assistant-test", name: "Claude", redirectUri: "https://assistant.example/api/callback" };
  const nameless = { id: "nameless-test", redirectUri: "https://nameless.example/callback" };
  const settings = {
    ...defaultSettings(url, outbox),
    providers: {
      google: { clientId: "google-client", clientSecret: "google-secret", issuer: `http://127.0.0.1:${googlePort}` },
      github: {
        clientId: "github-client",
        clientSecret: "github-secret",
        authorizationUrl: `${github}/authorize`,
        tokenUrl: `${github}/token`,
        userUrl: `${github}/userinfo?part=user`,
        emailsUrl: `${github}/userinfo?part=emails`,
      },
    },
    oauthClients: [
      { id: assistant.id, name: assistant.name, redirectUris: [assistant.redirectUri] },
      { id: nameless.id, name: "", redirectUris: [nameless.redirectUri] },
    ],
    // Every test's user comes from this one address.
    rateLimits: ONE_ADDRESS_RATE_LIMITS,
  };
  const app = await buildServer({ db, secrets, storageRoot, origins: ["zemro://localhost"], publicUrl: url, settings });
  await app.listen({ host: "127.0.0.1", port });
  project.provide("cloud", {
    url,
    anonKey: secrets.anonKey,
    serviceRoleKey: secrets.serviceRoleKey,
    socketDir: cluster.socketDir,
    storageRoot,
    outbox,
    googlePort,
    githubPort,
    assistant,
    nameless,
  });

  return async () => {
    await app.close();
    await base.remove();
  };
}
