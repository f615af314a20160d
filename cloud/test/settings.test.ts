import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { DEFAULT_RATE_LIMITS, defaultSettings, loadSettings } from "../src/settings.js";

const folder = mkdtempSync(join(tmpdir(), "zemro-settings-"));
afterAll(() => rmSync(folder, { recursive: true, force: true }));

/** settings.json with `given` in it, read over the defaults; what it said at start goes to `said`. */
function load(given: unknown, said: string[] = []) {
  const file = join(folder, "settings.json");
  writeFileSync(file, JSON.stringify(given));
  return loadSettings(file, defaultSettings("http://127.0.0.1:54321", join(folder, "outbox")), (line) => said.push(line));
}

describe("settings.json", () => {
  it("takes trusted proxies by address or range, and limits given in part over the defaults", () => {
    const settings = load({ trustedProxies: ["10.0.0.1", "192.168.0.0/16", "::1"], rateLimits: { connectionsPerAddress: 8, feedbackPerAddress: { max: 1, windowSeconds: 60 } } });
    expect(settings.trustedProxies).toEqual(["10.0.0.1", "192.168.0.0/16", "::1"]);
    expect(settings.rateLimits).toEqual({ ...DEFAULT_RATE_LIMITS, connectionsPerAddress: 8, feedbackPerAddress: { max: 1, windowSeconds: 60 } });
    expect(load({}).trustedProxies).toEqual([]);
  });

  // A deployment's file written for an earlier service keeps its meaning, or says at start what it lost.
  it.each([
    {
      name: "a limit under the name it had before",
      given: { passwordChangesPerAccount: { max: 3, windowSeconds: 60 } },
      limits: { passwordChangesPerSession: { max: 3, windowSeconds: 60 } },
      said: [],
    },
    {
      name: "the name of before beside today's, today's winning",
      given: { passwordChangesPerAccount: { max: 3, windowSeconds: 60 }, passwordChangesPerSession: { max: 5, windowSeconds: 60 } },
      limits: { passwordChangesPerSession: { max: 5, windowSeconds: 60 } },
      said: [],
    },
    {
      name: "a limit this service no longer has, and a misspelt one",
      given: { mailCeilingPerRecipient: { max: 20, windowSeconds: 3600 }, signUpPerAdress: { max: 1, windowSeconds: 60 } },
      limits: {},
      said: [/rateLimits\.mailCeilingPerRecipient is not a setting of this service/, /rateLimits\.signUpPerAdress is not a setting of this service/],
    },
  ])("reads $name", ({ given, limits, said }) => {
    const lines: string[] = [];
    expect(load({ rateLimits: given }, lines).rateLimits).toEqual({ ...DEFAULT_RATE_LIMITS, ...limits });
    expect(lines).toHaveLength(said.length);
    said.forEach((line, i) => expect(lines[i]).toMatch(line));
  });

  it.each([
    { name: "a mail interval below nothing", given: { rateLimits: { mailIntervalPerAccount: -1 } }, fault: /mailIntervalPerAccount/ },
    { name: "a proxy that is no address", given: { trustedProxies: ["proxy.example"] }, fault: /trustedProxies/ },
    { name: "a proxy list that is no list", given: { trustedProxies: "10.0.0.1" }, fault: /trustedProxies/ },
    { name: "no connection allowed", given: { rateLimits: { connectionsPerAddress: 0 } }, fault: /connectionsPerAddress/ },
    { name: "a window without its length", given: { rateLimits: { heavyCallsPerAccount: { max: 5 } } }, fault: /heavyCallsPerAccount/ },
  ])("stops the start on $name", ({ given, fault }) => {
    expect(() => load(given)).toThrow(fault);
  });
});
