import { connect, createServer, type AddressInfo, type Socket } from "node:net";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { DEFAULT_RATE_LIMITS } from "../src/settings.js";
import { PASSWORD, newClient, ownService, signedInUser, type OwnService } from "./service.js";

// Bounds short enough to wait out: a second for headers and for a body, an upload at 4 KiB/s.
const BOUNDS = { headersSeconds: 1, bodySeconds: 1, uploadBytesPerSecond: 4096, uploadPeriodSeconds: 1 };
const PER_ADDRESS = 3;
const PROXY = "127.0.0.50";

let bounded: OwnService;
let capped: OwnService;
beforeAll(async () => {
  bounded = await ownService({}, "bounded", BOUNDS);
  capped = await ownService({ rateLimits: { ...DEFAULT_RATE_LIMITS, connectionsPerAddress: PER_ADDRESS }, trustedProxies: [PROXY] }, "capped");
});
afterAll(() => Promise.all([bounded.close(), capped.close()]));

const portOf = (service: OwnService) => Number(new URL(service.url).port);

/** A raw connection from `address`; `closed` settles with all it was sent once the service closes it. */
function rawConnection(service: OwnService, address = "127.0.0.1"): Promise<{ socket: Socket; closed: Promise<string> }> {
  return new Promise((resolve, reject) => {
    const socket = connect({ host: "127.0.0.1", port: portOf(service), localAddress: address });
    let received = "";
    socket.on("data", (chunk) => (received += chunk.toString("latin1")));
    socket.on("error", () => undefined);
    const closed = new Promise<string>((done) => socket.on("close", () => done(received)));
    socket.once("connect", () => resolve({ socket, closed }));
    socket.once("error", reject);
  });
}

/** Writes `text` a byte at a time, `ms` apart, until it is all out or the connection is gone. */
async function trickle(socket: Socket, text: string, ms: number): Promise<void> {
  for (const byte of text) {
    if (socket.destroyed) return;
    socket.write(byte);
    await new Promise((r) => setTimeout(r, ms));
  }
}

describe("the time a request may take", () => {
  it.each([
    {
      name: "headers that never end",
      request: async () => ({ head: "POST /auth/v1/token?grant_type=password HTTP/1.1\r\nHost: x\r\n", body: "X-Slow: " + "a".repeat(100) }),
    },
    {
      name: "a sign-in whose body comes a byte at a time",
      request: async () => {
        const body = JSON.stringify({ email: "slow@example.com", password: PASSWORD });
        return { head: `POST /auth/v1/token?grant_type=password HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: ${body.length}\r\n\r\n`, body };
      },
    },
    {
      name: "an upload slower than the upload rate",
      request: async () => {
        const { id, token } = await signedInUser("slow", bounded);
        const head = `POST /storage/v1/object/backups/${id}/slow.bin HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer ${token}\r\nContent-Type: application/octet-stream\r\nContent-Length: 100000\r\n\r\n`;
        return { head, body: "z".repeat(100_000) };
      },
    },
  ])("answers 408 to $name and closes its connection", async ({ request }) => {
    const { head, body } = await request();
    const { socket, closed } = await rawConnection(bounded);
    socket.write(head);
    void trickle(socket, body, 200);
    expect(await closed).toMatch(/^HTTP\/1\.1 408 /);
    // The service goes on answering.
    expect((await newClient(bounded).rpc("signup_open")).data).toBe(true);
  });

  it("lets an upload take longer than a body's bound while it keeps the upload rate", async () => {
    const { id, token } = await signedInUser("slow", bounded);
    const piece = new Uint8Array(2048);
    let sent = 0;
    const body = new ReadableStream<Uint8Array>({
      async pull(controller) {
        if (sent === 16) return controller.close();
        await new Promise((r) => setTimeout(r, 200));
        sent++;
        controller.enqueue(piece);
      },
    });
    const response = await fetch(`${bounded.url}/storage/v1/object/backups/${id}/steady.bin`, {
      method: "POST",
      headers: { authorization: `Bearer ${token}`, apikey: bounded.anonKey, "content-type": "application/octet-stream" },
      body,
      duplex: "half",
    } as RequestInit);
    expect(response.status).toBe(200);
    expect(sent).toBe(16);
  });
});

describe("the connections of one client address", () => {
  it("closes those past the limit as they arrive, and counts each address, and no trusted proxy, on its own", async () => {
    const held = await Promise.all(Array.from({ length: PER_ADDRESS }, () => rawConnection(capped, "127.0.0.51")));
    const extra = await rawConnection(capped, "127.0.0.51");
    expect(await extra.closed).toBe("");
    expect(held.every(({ socket }) => !socket.destroyed)).toBe(true);

    // Another address, and a trusted proxy with more than the limit, are let in.
    const elsewhere = await rawConnection(capped, "127.0.0.52");
    const proxied = await Promise.all(Array.from({ length: PER_ADDRESS + 2 }, () => rawConnection(capped, PROXY)));
    for (const { socket } of [elsewhere, ...proxied]) {
      socket.write("GET /auth/v1/health HTTP/1.1\r\nHost: x\r\n\r\n");
    }
    const answered = await Promise.all(
      [elsewhere, ...proxied].map(({ socket }) => new Promise<string>((resolve) => socket.once("data", (chunk) => resolve(chunk.toString("latin1"))))),
    );
    expect(answered.every((text) => text.startsWith("HTTP/1.1 200 "))).toBe(true);

    // A connection that ends makes room for one more, once the service has seen it end.
    held[0]!.socket.destroy();
    const again = await vi.waitFor(async () => {
      const next = await rawConnection(capped, "127.0.0.51");
      next.socket.write("GET /auth/v1/health HTTP/1.1\r\nHost: x\r\n\r\n");
      const text = await Promise.race([next.closed, new Promise<string>((resolve) => next.socket.once("data", (chunk) => resolve(chunk.toString("latin1"))))]);
      expect(text).toMatch(/^HTTP\/1\.1 200 /);
      return next;
    });
    for (const { socket } of [...held, elsewhere, ...proxied, again]) socket.destroy();
  });

  /**
   * A raw connection the service takes as coming from `address`: accepted on loopback and handed
   * to the service's server as its listener hands it one, reading as from that address.
   */
  async function connectionFrom(address: string): Promise<{ socket: Socket; closed: Promise<string> }> {
    const front = createServer((accepted) => {
      Object.defineProperty(accepted, "remoteAddress", { value: address });
      capped.server.emit("connection", accepted);
    });
    await new Promise<void>((resolve) => front.listen(0, "127.0.0.1", resolve));
    const socket = connect({ host: "127.0.0.1", port: (front.address() as AddressInfo).port });
    let received = "";
    socket.on("data", (chunk) => (received += chunk.toString("latin1")));
    socket.on("error", () => undefined);
    const closed = new Promise<string>((done) => socket.on("close", () => done(received)));
    await new Promise((resolve) => socket.once("connect", resolve));
    front.close();
    return { socket, closed };
  }

  it("counts an IPv6 client by its /64 and an IPv4 address mapped into IPv6 as itself", async () => {
    // In order, each held open: one host takes any address of its /64.
    const tries: [string, "answered" | "closed"][] = [
      ["2001:db8:1:2::1", "answered"],
      ["2001:db8:1:2::2", "answered"],
      ["2001:db8:1:2:ffff::9", "answered"],
      ["2001:db8:1:2::abcd", "closed"],
      ["2001:db8:1:3::1", "answered"],
      ["::ffff:198.51.100.20", "answered"],
      ["198.51.100.20", "answered"],
      ["::ffff:198.51.100.20", "answered"],
      ["198.51.100.20", "closed"],
    ];
    const held: Socket[] = [];
    const outcomes = [];
    for (const [address] of tries) {
      const { socket, closed } = await connectionFrom(address);
      held.push(socket);
      socket.write("GET /auth/v1/health HTTP/1.1\r\nHost: x\r\n\r\n");
      const answered = new Promise<string>((resolve) => socket.once("data", (chunk) => resolve(chunk.toString("latin1"))));
      outcomes.push(/^HTTP\/1\.1 200 /.test(await Promise.race([closed, answered])) ? "answered" : "closed");
    }
    expect(outcomes).toEqual(tries.map(([, outcome]) => outcome));
    for (const socket of held) socket.destroy();
  });
});
